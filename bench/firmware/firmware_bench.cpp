// Speed of reading and classifying the largest images (64 MiB, the assets layout limit).
#include "firmware/firmware_classifier.h"
#include "firmware/intel_hex.h"
#include "mkfw/firmware_image_builder.h"
#include "mkfw/intel_hex_writer.h"
#include "services/logging_service.h"

#include <benchmark/benchmark.h>

using namespace hv::firmware;

namespace {

constexpr qint64 kSize = 64LL * 1024 * 1024;

// The image is built on the first call and kept until the program ends, so both benchmarks work on
// the same bytes. They call this before their timed loops, which keeps the building out of the
// figures.
const QByteArray &largestImage()
{
    static const QByteArray image = [] {
        hv::mkfw::HalvorineImageSpec spec;
        spec.layout = hv::registry::ImageLayout::assets;
        spec.size = kSize;
        spec.target = 9;
        return hv::mkfw::buildHalvorineImage(spec);
    }();
    return image;
}

// Each record size gets its own text, written on first use; an empty map entry means it is not
// made yet. The returned reference stays valid when another size is added, because std::map does
// not move its elements.
const QByteArray &largestHex(int recordSize)
{
    static std::map<int, QByteArray> texts;
    auto &text = texts[recordSize];
    if (text.isEmpty()) {
        hv::mkfw::HexWriteOptions options;
        options.recordSize = recordSize;
        options.crlf = true;
        text = hv::mkfw::imageToIntelHex(largestImage(), 0x90000000, options);
    }
    return text;
}

void BM_FlattenHex64MiB(benchmark::State &state)
{
    const QByteArray &text = largestHex(int(state.range(0)));
    for (auto _ : state) {
        HexImage image = flattenHexImage(QByteArrayView(text));
        benchmark::DoNotOptimize(image.bytes.constData());
    }
    // Throughput counts the HEX text, not the decoded image. A full 16-byte data record takes 45
    // characters with its CRLF, a 32-byte one 77, so the same image gives about 180 or 154 MiB of
    // text.
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_FlattenHex64MiB)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Classify64MiB(benchmark::State &state)
{
    // Set before the loop, so that log records are not kept in memory from one iteration to the
    // next.
    hv::services::LoggingService::instance().setKeepRecords(false);
    const QByteArray &image = largestImage();
    for (auto _ : state) {
        auto result = classify(image);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * image.size());
}
BENCHMARK(BM_Classify64MiB)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
