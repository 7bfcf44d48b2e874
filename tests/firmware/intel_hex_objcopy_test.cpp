// The HEX reader against GNU objcopy on the same generated files.
#include "firmware/firmware_file_loader.h"
#include "firmware/intel_hex.h"
#include "mkfw/intel_hex_writer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

using namespace hv::firmware;
using hv::mkfw::HexChunk;
using hv::mkfw::HexWriteOptions;

namespace {

QByteArray objcopyToBinary(const QString &hexPath, const QString &binPath)
{
    QProcess objcopy;
    // The gap fill has to be 0xff to match the reader, because objcopy fills gaps with zeros by
    // default.
    objcopy.start(QStringLiteral("objcopy"),
                  {"-I", "ihex", "-O", "binary", "--gap-fill", "0xff", hexPath, binPath});
    // waitForFinished also returns false when the program could not be started, for instance
    // because objcopy is not installed. The failure is recorded and the empty result then fails
    // the comparison in the caller too.
    if (!objcopy.waitForFinished(30000) || objcopy.exitCode() != 0) {
        ADD_FAILURE() << "objcopy failed: " << objcopy.readAllStandardError().toStdString();
        return {};
    }
    QFile out(binPath);
    out.open(QIODevice::ReadOnly);
    return out.readAll();
}

// Random data segments with random gaps, some crossing 64 KiB boundaries, some within the
// first MiB so that segment addressing can reach them.
std::vector<HexChunk> randomChunks(std::mt19937 &rng, bool lowMemory)
{
    std::vector<HexChunk> chunks;
    // Low chunks start below 0x50000. Six chunks with their largest sizes and gaps end below
    // 700000, so they stay within the first MiB. The others start between 0x08000000 and
    // 0x0FFFFFFF.
    quint32 address = lowMemory ? std::uniform_int_distribution<quint32>(0, 0x40000)(rng)
                                : std::uniform_int_distribution<quint32>(0x0800, 0x0FFF)(rng) << 16;
    address += std::uniform_int_distribution<quint32>(0, 0xFFFF)(rng);
    const int count = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int i = 0; i < count; ++i) {
        QByteArray data(std::uniform_int_distribution<int>(1, 3000)(rng), Qt::Uninitialized);
        for (char &c : data)
            c = char(rng());
        chunks.push_back(HexChunk{address, data});
        // The gap is at least one byte, so chunks never touch or overlap, and their addresses only
        // rise.
        address += quint32(data.size()) + std::uniform_int_distribution<quint32>(1, 70000)(rng);
    }
    return chunks;
}

} // namespace

TEST(IntelHexAgainstObjcopy, GeneratedFilesFlattenToTheSameImage)
{
    QTemporaryDir dir;
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 24; ++round) {
        HexWriteOptions options;
        options.recordSize = std::uniform_int_distribution<int>(1, 255)(rng);
        const bool lowMemory = round % 2 == 0;
        // Odd rounds use linear addressing, multiples of 4 mixed, and the remaining even rounds
        // segment addressing.
        options.addressing = !lowMemory       ? HexWriteOptions::Addressing::linear
            : round % 4 == 0                  ? HexWriteOptions::Addressing::mixed
                                              : HexWriteOptions::Addressing::segment;
        options.descending = round % 3 == 0;
        options.lowercase = round % 5 < 2;
        options.crlf = round % 2 == 1;
        options.blankLines = round % 7 < 3;
        const std::vector<HexChunk> chunks = randomChunks(rng, lowMemory);
        const QByteArray text = hv::mkfw::writeIntelHex(chunks, options);

        const QString hexPath = dir.filePath(QStringLiteral("r%1.hex").arg(round));
        QFile file(hexPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closing writes out buffered data before objcopy, a separate process, reads the file.
        file.close();

        SCOPED_TRACE(QStringLiteral("round %1, record size %2").arg(round).arg(options.recordSize).toStdString());
        const QByteArray expected = objcopyToBinary(hexPath, dir.filePath(QStringLiteral("r%1.bin").arg(round)));
        const HexImage image = flattenHexImage(QString::fromUtf8(text));
        EXPECT_EQ(image.bytes.size(), expected.size());
        // A mismatch here prints only false, not two images of many kilobytes.
        EXPECT_TRUE(image.bytes == expected);
        // The first chunk has the lowest address even when the records are written in descending
        // order.
        EXPECT_EQ(image.baseAddress, chunks.front().address);
        EXPECT_TRUE(loadFirmwareFile(hexPath) == expected);
    }
}
