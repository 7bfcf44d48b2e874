// The block-by-block readers (HexImageReader, FirmwareFileReader and the async loaders that drive
// them between turns of the event loop) against the whole-text reader and the synchronous loader.
#include "firmware/firmware_errors.h"
#include "firmware/firmware_file_loader.h"
#include "firmware/hex_image_reader.h"
#include "firmware/intel_hex.h"
#include "hex_text.h"
#include "support/async_test_support.h"

#include <QHashFunctions>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace hv::firmware;
using hv::testing::runAsync;

namespace {

// The copy decays to a function pointer whose parameter is still an initializer_list, so braced
// record lists work as arguments.
const auto lines = hexLines;
// A lambda rather than a pointer to countingBytes, because default arguments are not part of a
// function's type and `first` would have to be given in each call.
const auto bytes = [](int n, int first = 0) { return countingBytes(n, first); };

// What reading gave, as one comparable text: the image, or the error's class and text.
QString outcome(const std::function<HexImage()> &read)
{
    try {
        const HexImage image = read();
        QString segments;
        // Each segment reads as start+length, so four bytes at address 0 add " 0+4". Two images
        // with equal bytes but different segments therefore compare unequal.
        for (const auto &[start, length] : image.segments)
            segments += QStringLiteral(" %1+%2").arg(start).arg(length);
        // The hash stands for the bytes, which keeps a failed comparison readable even for an
        // image of 64 MiB. Equal content hashes equally within one process, so both sides of a
        // comparison must be computed in the same run.
        return QStringLiteral("image at %1%2, %3 bytes, hash %4")
            .arg(image.baseAddress)
            .arg(segments)
            .arg(image.bytes.size())
            .arg(qHash(image.bytes));
    } catch (const EmptyHexFileError &e) {
        return QStringLiteral("EmptyHexFileError ") + e.text();
    } catch (const IHexRangeError &e) {
        return QStringLiteral("IHexRangeError ") + e.text();
    } catch (const IHexValueError &e) {
        return QStringLiteral("IHexValueError ") + e.text();
    } catch (const hv::Error &e) {
        // Handlers are tried from top to bottom, so the general class has to come last. Placed
        // earlier it would also take the more specific errors derived from it, and the class name
        // in the text would no longer tell them apart.
        return QStringLiteral("hv::Error ") + e.text();
    }
}

QString imageOutcome(const std::function<FirmwareImage()> &read)
{
    // The loaders return bare bytes, so base address 0 and an empty segment list fill the
    // remaining fields. Both sides of a comparison must go through here, since the text of a real
    // HexImage with segments would differ.
    return outcome([&] { return HexImage{read(), 0, {}}; });
}

// The texts of the reader's own tests: images with gaps and offsets, every kind of fault.
std::vector<std::pair<const char *, QByteArray>> hexTexts()
{
    const QString ok = hexData(0, bytes(4));
    QString many;
    // Record i starts at i * 37, exactly where the one before it ended, so the 200 records cover
    // addresses 0 to 7399 without a gap. Every third record is followed by a blank line, the
    // others by a carriage return and newline.
    for (int i = 0; i < 200; ++i)
        many += hexData(i * 37, bytes(37, i)) + (i % 3 ? "\r\n" : "\n\n");
    many += hexEnd();
    return {
        {"gaps filled from the lowest address",
         lines({hexLinear(0x0800), hexData(0x20, bytes(16, 0x20)), hexData(0, bytes(16)), hexEnd()}).toUtf8()},
        {"segment and linear offsets", lines({hexLinear(0x0001), hexSegmentBase(0x1000), hexData(0x10, bytes(2)), hexEnd()}).toUtf8()},
        {"end of file before garbage", lines({ok, hexEnd(), ":zz not a record", hexRecord(0, 0, bytes(4), 1)}).toUtf8()},
        {"no end of file record", ok.toUtf8()},
        {"records back to back", (ok + hexData(4, bytes(4, 4)) + "\r" + hexData(8, bytes(4, 8)) + hexEnd()).toUtf8()},
        {"many records, mixed line ends", many.toUtf8()},
        {"empty", QByteArray()},
        {"only an end of file record", hexEnd().toUtf8()},
        {"64 MiB exactly", lines({hexData(0, bytes(1)), hexLinear(0x03FF), hexData(0xFFFF, bytes(1)), hexEnd()}).toUtf8()},
        {"wider than 64 MiB", lines({hexData(0, bytes(1)), hexLinear(0x0400), hexData(0, bytes(1)), hexEnd()}).toUtf8()},
        {"overlap", lines({hexData(0x100, bytes(16)), hexData(0x110, bytes(16)), hexData(0xF8, bytes(16))}).toUtf8()},
        {"beyond 4 GiB", lines({hexLinear(0xFFFF), hexData(0xFFF0, bytes(16))}).toUtf8()},
        {"shortest record", ":00000001F"},
        {"short for its length", (ok + "\n:1000000001020304\n").toUtf8()},
        {"letter beyond F", (ok + "\n:0100000G01FF\n").toUtf8()},
        {"checksum after blank lines", (ok + "\r\n\r\n\r\nstray text\r\n" + hexRecord(0, 4, bytes(4), 1) + "\r\n").toUtf8()},
        {"record type 06", hexRecord(6, 0, {}).toUtf8()},
        {"extended linear address of 1 byte", hexRecord(4, 0, bytes(1)).toUtf8()},
        {"start linear address twice", lines({hexRecord(5, 0, bytes(4)), hexRecord(5, 0, bytes(4))}).toUtf8()},
        {"four-byte character", ":01000000\xf0\x9f\x98\x80" "100EF\n"},
        {"sequence cut by the end of the text", ":0000\xe2\x82"},
        {"late fault after many records", (many.chopped(hexEnd().size()) + hexRecord(0, 0x10000, bytes(1), 1)).toUtf8()},
    };
}

} // namespace

TEST(HexImageReader, BlocksOfAnySizeGiveTheWholeTextsImageOrError)
{
    hv::testing::ensureCoreApplication();
    for (const auto &[name, text] : hexTexts()) {
        // The whole-text result is the reference for each block size, whether it is an image or an
        // error, so line numbers in messages have to agree as well.
        const QString whole = outcome([&] { return flattenHexImage(QByteArrayView(text)); });
        // Blocks that cut records, marks, line ends and UTF-8 sequences anywhere.
        for (qsizetype block : {qsizetype(1), qsizetype(7), qsizetype(44), qsizetype(1) << 20}) {
            const QString pieces = outcome([&] {
                HexImageReader reader;
                // Feeding stops once the reader reports that it is finished, as text after an
                // end-of-file record must not count. The last block is cut to what remains,
                // because sliced() requires its range to lie within the text.
                for (qsizetype at = 0; at < text.size() && !reader.finished(); at += block)
                    reader.feed(QByteArrayView(text).sliced(at, std::min(block, text.size() - at)));
                // For the empty text the loop body never runs, so its error has to come from
                // finish(). The same call gives the image when there was no end-of-file record to
                // finish the reading.
                return reader.finish();
            });
            EXPECT_EQ(pieces, whole) << name << ", blocks of " << block;
        }
        const QString async = imageOutcome([&] { return runAsync(loadFirmwareBytesAsync(text, QStringLiteral("fw.hex"))); });
        EXPECT_EQ(async, imageOutcome([&] { return loadFirmwareBytes(text, QStringLiteral("fw.hex")); })) << name;
    }
}

TEST(HexImageReader, TheAsyncLoadersGiveTheSynchronousResultForEveryKindOfFile)
{
    // The asynchronous loaders run on the event loop, which needs an application object to exist
    // first.
    hv::testing::ensureCoreApplication();
    QTemporaryDir dir;
    // Returns the full path. The file is closed when `f` goes out of scope, so its content is
    // written out before a loader opens it.
    auto write = [&](const QString &name, const QByteArray &content) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    };
    // Several read pieces each: a ".hex" text of about 3 MiB and a ".bin" of 2 MiB and a bit.
    QString large;
    // Each record holds 16 bytes, so 4096 of them fill the 64 KiB a 16-bit address can reach.
    // Record 4096 is therefore preceded by a linear address record with upper half 1, and its own
    // address starts again at 0. The image comes to 1 MiB.
    for (int i = 0; i < 65536; ++i) {
        if (i % 4096 == 0)
            large += hexLinear(i / 4096) + "\n";
        large += hexData((i % 4096) * 16, bytes(16, i)) + "\n";
    }
    large += hexEnd();
    const QString tooLarge = dir.filePath(QStringLiteral("huge.bin"));
    {
        // The inner scope closes the file before the loaders open it.
        QFile f(tooLarge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kLargestImageSize + 1)); // sparse
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.hex")));
    // The large HEX file has to stay first, because the check after the loop reads cases[0] again.
    const struct {
        const char *name;
        QString path;
    } cases[] = {
        {"large hex", write(QStringLiteral("large.hex"), large.toUtf8())},
        {"large bin", write(QStringLiteral("large.BIN"), bytes(2 * 1024 * 1024 + 3))},
        {"empty bin", write(QStringLiteral("empty.bin"), {})},
        {"damaged hex", write(QStringLiteral("bad.hex"), ":not hex at all")},
        {"empty hex", write(QStringLiteral("eof.hex"), hexEnd().toUtf8())},
        {"other extension", write(QStringLiteral("fw.elf"), "x")},
        {"missing", dir.filePath(QStringLiteral("missing.hex"))},
        {"folder", dir.filePath(QStringLiteral("folder.hex"))},
        {"larger than any image", tooLarge},
    };
    for (const auto &c : cases) {
        const QString sync = imageOutcome([&] { return loadFirmwareFile(c.path); });
        EXPECT_EQ(imageOutcome([&] { return runAsync(loadFirmwareFileAsync(c.path)); }), sync) << c.name;
        EXPECT_FALSE(sync.isEmpty());
    }
    // The pieces of the large file give the image of its whole text.
    EXPECT_EQ(imageOutcome([&] { return loadFirmwareFile(cases[0].path); }),
              imageOutcome([&] { return flattenHexImage(large).bytes; }));
}

TEST(HexImageReader, TheAsyncLoadersLetTheEventLoopTurnBetweenBlocks)
{
    hv::testing::ensureCoreApplication();
    QString text;
    // The same pattern three times as long: 196608 records of 44 characters with their newline,
    // plus 48 address records of 16, make 8651520 bytes of text for a 3 MiB image.
    for (int i = 0; i < 3 * 65536; ++i) {
        if (i % 4096 == 0)
            text += hexLinear(i / 4096) + "\n";
        text += hexData((i % 4096) * 16, bytes(16, i)) + "\n";
    }
    const QByteArray utf8 = text.toUtf8(); // about 9 MiB: several slices
    int turns = 0;
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&] { ++turns; });
    // A timer with interval 0 fires whenever the event loop comes round, so `turns` counts how
    // often the loader gave control back. A loader that worked through the text in one go would
    // leave it near zero.
    other.start(0);
    const FirmwareImage image = runAsync(loadFirmwareBytesAsync(utf8, QStringLiteral("big.hex")));
    other.stop();
    EXPECT_EQ(image.size(), 3 * 1024 * 1024);
    // The text holds 8 whole MiB, so at least 7 turns are expected, one for each boundary between
    // slices of 1 MiB.
    EXPECT_GE(turns, int(utf8.size() >> 20) - 1) << "another timer ran between the slices";
}
