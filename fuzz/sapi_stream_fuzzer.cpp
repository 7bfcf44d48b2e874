// The receive parser shared by the SAPI and Basecam clients under arbitrary bytes arriving in
// arbitrary pieces. Two checks: (1) the packets found equal those of a plain whole-stream scan,
// whatever the cut; (2) frames laid between noise that holds no start byte are all found, in order.
#include "sapi/sapi_packet.h"
#include "sapi/sapi_packet_transformer.h"
#include "services/logging_service.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

using hv::sapi::SapiPacket;
using hv::sapi::SapiPacketTransformer;

namespace {

// The stream as a reader with all of it would cut it: a valid frame where one starts, else the
// next byte; a frame whose header is good but whose end has not arrived stops the scan.
std::vector<SapiPacket> referenceScan(const QByteArray &stream)
{
    std::vector<SapiPacket> found;
    qsizetype p = 0;
    const auto at = [&stream](qsizetype i) { return static_cast<std::uint8_t>(stream[i]); };
    while (p < stream.size()) {
        if (stream[p] != SapiPacket::kStartChar) {
            ++p;
            continue;
        }
        if (stream.size() - p < 4)
            break;
        if (((at(p + 1) + at(p + 2)) & 0xFF) != at(p + 3)) {
            ++p;
            continue;
        }
        const qsizetype length = at(p + 2) + SapiPacket::kFrameOverhead;
        if (stream.size() - p < length)
            break;
        if (auto packet = hv::sapi::decodeSapiFrame(stream.mid(p, length))) {
            found.push_back(*packet);
            p += length;
        } else {
            ++p;
        }
    }
    return found;
}

std::vector<SapiPacket> feedInPieces(const QByteArray &stream, FuzzedDataProvider &cuts)
{
    SapiPacketTransformer transformer;
    std::vector<SapiPacket> found;
    qsizetype pos = 0;
    while (pos < stream.size()) {
        const qsizetype piece = cuts.remaining_bytes() > 0 ? cuts.ConsumeIntegralInRange<qsizetype>(1, 300) : stream.size() - pos;
        for (auto &event : transformer.feed(stream.mid(pos, piece)))
            if (auto *packet = std::get_if<SapiPacket>(&event))
                found.push_back(std::move(*packet));
        pos += piece;
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    hv::services::LoggingService::instance().setKeepRecords(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool structured = input.ConsumeBool();
    QByteArray stream;
    std::vector<SapiPacket> laid;
    if (structured) {
        const int parts = input.ConsumeIntegralInRange<int>(0, 12);
        for (int i = 0; i < parts && input.remaining_bytes() > 0; ++i) {
            if (input.ConsumeBool()) {
                SapiPacket packet;
                packet.commandId = input.ConsumeIntegral<std::uint8_t>();
                const auto length = input.ConsumeIntegralInRange<int>(0, SapiPacket::kMaxPayload);
                const std::string payload = input.ConsumeBytesAsString(static_cast<size_t>(length));
                packet.payload = QByteArray(payload.data(), static_cast<qsizetype>(payload.size()));
                stream += hv::sapi::encodeSapiPacket(packet);
                laid.push_back(packet);
            } else {
                std::string noise = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(0, 64));
                for (char &c : noise)
                    if (c == SapiPacket::kStartChar)
                        c = 0x25;
                stream += QByteArray(noise.data(), static_cast<qsizetype>(noise.size()));
            }
        }
    } else {
        const std::string raw = input.ConsumeRandomLengthString(4096);
        stream = QByteArray(raw.data(), static_cast<qsizetype>(raw.size()));
    }

    const std::vector<SapiPacket> found = feedInPieces(stream, input);
    if (found != referenceScan(stream))
        std::abort();
    if (structured && found != laid)
        std::abort();
    return 0;
}
