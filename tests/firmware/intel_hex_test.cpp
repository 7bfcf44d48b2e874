/*
 * Pins how Intel HEX text is read, down to the exact wording and line number of each error. Small
 * texts built from single records go to parseHexFile, which gives the data as segments, to
 * flattenHexImage, which gives one contiguous image, or through a temporary file to
 * loadFirmwareFile, which picks the reader by extension. Expected errors become strings that also
 * show when the wrong class or nothing at all was thrown. The texts are compared literally, so
 * changing a message means changing the tables here.
 */
#include "firmware/firmware_errors.h"
#include "firmware/firmware_file_loader.h"
#include "firmware/intel_hex.h"
#include "hex_text.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace hv::firmware;

namespace {

const auto lines = hexLines;
const auto bytes = [](int n, int first = 0) { return countingBytes(n, first); };

// Error is the class the call has to throw, or a base of it: with hv::Error the more specific
// classes derived from it are accepted too. Another exception or none gives a text that no
// expected message equals.
template<typename Error>
QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Error &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QStringLiteral("wrong error type: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("no error");
}

} // namespace

TEST(IntelHexReader, MalformedRecordsNameTheirLineAndFault)
{
    const QString ok = hexData(0, bytes(4));
    // The "got" count leaves out the colon but includes a line end: the 16 digits of the second
    // row and its newline make 17. The expected 43 is the 11 characters of a record without data
    // plus two for each of its 16 bytes.
    const struct {
        const char *name;
        QString text;
        // The sizes in the last messages count the whole record in bytes: five for length,
        // address, type and checksum, plus the data. Three data bytes give 8 where two would give
        // the required 7, and a start address of four bytes requires 9.
        QString error;
    } cases[] = {
        {"shortest record", ":00000001F", "Line is too short! The shortest possible record is 11 bytes - got 9 characters"},
        {"short for its length", ok + "\n:1000000001020304\n",
         "Line is too short! Expected 43 characters - got 17 characters"},
        {"letter beyond F", ok + "\n:0100000G01FF\n", "Failed to convert code point 71 to a number."},
        {"non-ASCII character is one code point", ":01000000\u00e9100EF\n",
         "Failed to convert code point 233 to a number."},
        {"newline inside a record", ":0100000\n00000\n", "Failed to convert code point 10 to a number."},
        {"checksum", lines({ok, hexData(4, bytes(4)), hexRecord(0, 8, bytes(4), 1)}),
         "Checksum is not valid!"},
        {"record type 06", hexRecord(6, 0, {}), "Unknown record type! Expected: [0-5] Got: 6"},
        {"extended segment address of 3 bytes", hexRecord(2, 0, bytes(3)),
         "IHexRecordType.extendedSegmentAddress  with 8 does not contain data for an extendedSegmentAddress "
         "(required 7 bytes)"},
        {"extended linear address of 1 byte", hexRecord(4, 0, bytes(1)),
         "IHexRecordType.extendedLinearAddress  with 6 does not contain data for an extendedLinearAddress "
         "(required 7 bytes)"},
        {"start segment address twice", lines({hexRecord(3, 0, bytes(4)), hexRecord(3, 0, bytes(4))}),
         "Start segment address record occurs more than once!"},
        {"start linear address twice", lines({hexRecord(5, 0, bytes(4)), hexRecord(5, 0, bytes(4))}),
         "Start linear address record occurs more than once!"},
        {"start linear address of 2 bytes", hexRecord(5, 0, bytes(2)),
         "IHexRecordType.startLinearAddress  with 7 does not contain data for a startLinearAddress (required 9 bytes)"},
    };
    for (const auto &c : cases) {
        // The line of the faulty record: the number of newlines before its last mark, plus one.
        const QString faulty = c.text.left(c.text.lastIndexOf(QLatin1Char(':')));
        const int line = int(faulty.count(QLatin1Char('\n'))) + 1;
        // The reader wraps the fault in a second error that adds the line, which is why the class
        // name appears twice in the text.
        EXPECT_EQ(errorOf<IHexValueError>([&] { parseHexFile(c.text); }),
                  QStringLiteral("IHexValueError: Parsing error on line %1 : IHexValueError: %2").arg(line).arg(c.error))
            << c.name;
    }
}

TEST(IntelHexReader, MessagesReadTheRecordAsTextWithMalformedBytesReplaced)
{
    // Counts and code points are the text's; each byte of malformed UTF-8 reads as U+FFFD, as
    // text decoded with replacement reads, and a byte order mark is a character like any other.
    const struct {
        const char *name;
        // The literals are split after an escape because a hex escape takes in every hex digit
        // that follows: "\x80" joined to "100EF" would be read as one number.
        QByteArray text;
        // In the last row the length byte 02 asks for 11 + 4 = 15 characters. Eight digits and
        // three two-byte characters count as 11, where counting bytes would have given 14.
        QString error;
    } cases[] = {
        {"two-byte character", ":01000000\xc3\xa9" "100EF\n", "Failed to convert code point 233 to a number."},
        {"four-byte character", ":01000000\xf0\x9f\x98\x80" "100EF\n", "Failed to convert code point 128512 to a number."},
        {"byte that starts nothing", ":01000000\xff" "100EF\n", "Failed to convert code point 65533 to a number."},
        {"lone continuation byte", ":01000000\x80" "100EF\n", "Failed to convert code point 65533 to a number."},
        {"byte order mark after the colon", ":\xef\xbb\xbf" "0100000001FF\n", "Failed to convert code point 65279 to a number."},
        {"encoded surrogate is three characters", ":0\xed\xa0\x80", "Line is too short! The shortest possible record is 11 bytes - got 4 characters"},
        {"overlong encoding is two characters", ":00\xc0\x80" "0", "Line is too short! The shortest possible record is 11 bytes - got 5 characters"},
        {"sequence cut by the end of the text", ":0000\xe2\x82", "Line is too short! The shortest possible record is 11 bytes - got 6 characters"},
        {"sequence cut by a digit", ":000\xe2\x82" "0", "Line is too short! The shortest possible record is 11 bytes - got 6 characters"},
        {"characters, not bytes, against the length", ":02000000\xc3\xa9\xc3\xa9\xc3\xa9",
         "Line is too short! Expected 15 characters - got 11 characters"},
    };
    for (const auto &c : cases) {
        // The view hands over the raw bytes. A QString would have been decoded already, so the
        // reader's own treatment of malformed sequences would not be reached.
        EXPECT_EQ(errorOf<IHexValueError>([&] { parseHexFile(QByteArrayView(c.text)); }),
                  QStringLiteral("IHexValueError: Parsing error on line 1 : IHexValueError: %1").arg(c.error))
            << c.name;
    }
}

TEST(IntelHexReader, LineNumbersCountBlankLinesAndCarriageReturns)
{
    const QString text = hexData(0, bytes(4)) + "\r\n\r\n\r\nstray text\r\n" + hexRecord(0, 4, bytes(4), 1) + "\r\n";
    EXPECT_EQ(errorOf<IHexValueError>([&] { parseHexFile(text); }),
              "IHexValueError: Parsing error on line 5 : IHexValueError: Checksum is not valid!");
}

TEST(IntelHexReader, AddressesBeyond4GiBAreRangeErrorsOnTheirLine)
{
    // 0xFFFFFFF0 + 16 is exactly 2^32, and the sum has to stay below that. The range error is
    // found while reading a record, so it arrives wrapped in an IHexValueError with the line
    // number.
    const QString text = lines({hexLinear(0xFFFF), hexData(0xFFF0, bytes(16))});
    EXPECT_EQ(errorOf<IHexValueError>([&] { parseHexFile(text); }),
              "IHexValueError: Parsing error on line 2 : IHexRangeError: Address and length must be positive and less "
              "than 2^32! Got address 4294967280 + length 16");
    // One byte less reaches the last address and is fine.
    EXPECT_EQ(parseHexFile(lines({hexLinear(0xFFFF), hexData(0xFFF0, bytes(15))})).segments.at(0).start, 0xFFFFFFF0u);
}

TEST(IntelHexReader, OverlappingDataIsRefusedAndTouchingDataMerged)
{
    // Unlike a fault inside a record, an overlap comes out as a plain IHexRangeError that names
    // addresses and no line. The range is half open, so 260 is the first address after it.
    EXPECT_EQ(errorOf<IHexRangeError>([] { parseHexFile(lines({hexData(0x100, bytes(16)), hexData(0x100, bytes(4))})); }),
              "IHexRangeError: The address range [256, 260[ of a record is not unique!");
    // The overlap is found wherever the records stand in the file and however they were grouped.
    EXPECT_EQ(errorOf<IHexRangeError>([] {
                  // The last record covers [248, 264[ and runs into the first one. The message
                  // names the range that starts at 256, although that record stands first in the
                  // file.
                  parseHexFile(lines({hexData(0x100, bytes(16)), hexData(0x110, bytes(16)), hexData(0xF8, bytes(16))}));
              }),
              "IHexRangeError: The address range [256, 272[ of a record is not unique!");

    // The upper half comes first in the text, yet 0x100 and 0x110 join into one segment from 256
    // to 288. The data at 0x1000 does not touch it and stays separate.
    const HexFile merged = parseHexFile(lines({hexData(0x110, bytes(16, 16)), hexData(0x100, bytes(16)), hexData(0x1000, bytes(4))}));
    EXPECT_EQ(merged.text(), "\"Intel HEX\" : { \"segments\": [ {\"start\": 256,\"end\": 288}, {\"start\": 4096,\"end\": 4100}] }");
    EXPECT_EQ(merged.segments.at(0).data, bytes(32));
    // Parsing accepts a file without data and gives no segments. Only flattening it is an error.
    EXPECT_EQ(parseHexFile(hexEnd()).text(), "\"Intel HEX\" : { \"segments\": [] }");
}

TEST(IntelHexReader, FlatteningFillsGapsAndStartsAtTheLowestAddress)
{
    // Data at offsets 0 and 0x20 leaves 16 bytes between them, so the image has 48 bytes with 0xFF
    // in the middle third.
    const HexImage image = flattenHexImage(lines({hexLinear(0x0800), hexData(0x20, bytes(16, 0x20)), hexData(0, bytes(16)), hexEnd()}));
    EXPECT_EQ(image.baseAddress, 0x08000000u);
    ASSERT_EQ(image.bytes.size(), 48);
    EXPECT_EQ(image.bytes.mid(0, 16), bytes(16));
    EXPECT_EQ(image.bytes.mid(16, 16), QByteArray(16, char(0xFF)));
    EXPECT_EQ(image.bytes.mid(32, 16), bytes(16, 0x20));
    // The segments keep the absolute address and length of the real data, so a caller can still
    // tell it from the filling.
    EXPECT_EQ(image.segments, (std::vector<std::pair<quint32, quint32>>{{0x08000000, 16}, {0x08000020, 16}}));
}

TEST(IntelHexReader, SegmentAndLinearOffsetsBothApply)
{
    // The linear base 0x0001 << 16 and the segment base 0x1000 << 4 are 0x10000 each. Together
    // with the record's own 0x10 they give 0x20010, so a later segment record does not replace the
    // linear base.
    const HexImage image = flattenHexImage(lines({hexLinear(0x0001), hexSegmentBase(0x1000), hexData(0x10, bytes(2)), hexEnd()}));
    EXPECT_EQ(image.baseAddress, 0x20010u);
}

TEST(IntelHexReader, EndOfFileEndsReadingEvenBeforeGarbage)
{
    // The two records after the end would both fail, one on its letters and one on its checksum,
    // so reading on could not go unnoticed.
    const QString text = lines({hexData(0, bytes(4)), hexEnd(), ":zz not a record", hexRecord(0, 0, bytes(4), 1)});
    EXPECT_EQ(flattenHexImage(text).bytes, bytes(4));
    // Without an end-of-file record the text is read to its end.
    EXPECT_EQ(flattenHexImage(hexData(0, bytes(4))).bytes, bytes(4));
}

TEST(IntelHexReader, RecordsWrittenBackToBackAreAllRead)
{
    // Nothing between two records, then a record right after a carriage return only.
    const QString text = hexData(0, bytes(4)) + hexData(4, bytes(4, 4)) + "\r" + hexData(8, bytes(4, 8)) + hexEnd();
    // The data counts up from 0 to 11 across the records, so a skipped or misplaced record would
    // change the result.
    EXPECT_EQ(flattenHexImage(text).bytes, bytes(12));
}

TEST(IntelHexReader, FilesWithoutDataAreEmpty)
{
    // The last text sets an address but has no data record, which is as empty as a text without
    // any records.
    for (const QString &text : {hexEnd(), QString(), QStringLiteral("\n\n"), lines({hexLinear(0x0800), hexEnd()})}) {
        const QString error = errorOf<EmptyHexFileError>([&] { flattenHexImage(text); });
        EXPECT_EQ(error, "Empty HEX file") << text.toStdString();
    }
}

TEST(IntelHexReader, ImagesWiderThanTheLargestLayoutAreRefusedBeforeAllocating)
{
    // With the first byte at address 0 the span is the last address plus one: 0x03FFFFFF gives
    // 67108864 bytes, the limit, and 0x04000000 one byte more.
    struct Case {
        int upperOfLast;
        int lowOfLast;
        bool accepted;
    };
    // A byte at 0 and a byte at the given address: 64 MiB exactly is the largest image.
    for (const Case c : {Case{0x03FF, 0xFFFF, true}, Case{0x0400, 0x0000, false}, Case{0xFFFF, 0xFFF0, false}}) {
        const QString text = lines({hexData(0, bytes(1)), hexLinear(c.upperOfLast), hexData(c.lowOfLast, bytes(1)), hexEnd()});
        if (c.accepted) {
            EXPECT_EQ(flattenHexImage(text).bytes.size(), 64 * 1024 * 1024);
        } else {
            // Widened before the shift, because 0xFFFF << 16 does not fit an int.
            const quint64 top = (quint64(c.upperOfLast) << 16) + quint64(c.lowOfLast) + 1;
            EXPECT_EQ(errorOf<IHexRangeError>([&] { flattenHexImage(text); }),
                      QStringLiteral("IHexRangeError: The data spans %1 bytes from 0x0 to 0x%2, more than the largest "
                                     "firmware image (67108864 bytes)")
                          .arg(top)
                          .arg(top, 0, 16));
        }
    }
}

TEST(IntelHexReader, PiecewiseReadingAgreesWithWholeText)
{
    // Record marks land on every offset around a piece's end for some piece size.
    QString text;
    for (int i = 0; i < 200; ++i)
        text += hexData(i * 37, bytes(37, i)) + (i % 3 ? "\r\n" : "\n\n");
    text += hexEnd();
    const QByteArray utf8 = text.toUtf8();
    const HexImage whole = flattenHexImage(text);
    // A record of 37 bytes is 85 characters long, so the sizes up to 45 split every data record
    // over several pieces, while 1000 puts several records into one.
    for (qsizetype chunk : {1, 7, 43, 44, 45, 1000}) {
        QBuffer buffer;
        buffer.setData(utf8);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_EQ(flattenHexImage(buffer, chunk).bytes, whole.bytes) << chunk;
    }
    // An error in a later piece carries the same line number.
    const QByteArray broken = "\n\n" + hexRecord(0, 0x10000, bytes(1), 1).toUtf8() + "\n" + utf8;
    QBuffer buffer;
    buffer.setData(broken);
    buffer.open(QIODevice::ReadOnly);
    // Catching the common base class is enough here, as the texts themselves name the specific
    // error class.
    EXPECT_EQ(errorOf<hv::Error>([&] { flattenHexImage(buffer, 64); }),
              errorOf<hv::Error>([&] { flattenHexImage(QByteArrayView(broken)); }));
}

TEST(FirmwareFileLoader, ChoosesTheReaderByExtensionInAnyCase)
{
    QTemporaryDir dir;
    const QByteArray hex = lines({hexLinear(0x0800), hexData(0, bytes(8)), hexEnd()}).toUtf8();
    // Starts like a record, so reading it as HEX would fail. As a binary file it has to come back
    // unchanged.
    const QByteArray raw = ":not hex at all";
    auto write = [&](const QString &name, const QByteArray &content) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    };
    EXPECT_EQ(loadFirmwareFile(write("fw.HEX", hex)), bytes(8));
    EXPECT_EQ(loadFirmwareFile(write("fw.hex", hex)), bytes(8));
    EXPECT_EQ(loadFirmwareFile(write("fw.Bin", raw)), raw);
    // An empty binary file gives an empty image, while a HEX file without data is an error.
    EXPECT_EQ(loadFirmwareFile(write("empty.bin", {})), QByteArray());
    EXPECT_TRUE(errorOf<UnsupportedFirmwareFormatError>([&] { loadFirmwareFile(write("fw.elf", raw)); })
                    .startsWith("UnsupportedFirmwareFormatError: "));
    // Only the last extension counts, so valid HEX content under this name is refused as well.
    EXPECT_TRUE(errorOf<UnsupportedFirmwareFormatError>([&] { loadFirmwareFile(write("fw.hex.txt", hex)); })
                    .startsWith("UnsupportedFirmwareFormatError: "));
    EXPECT_TRUE(errorOf<FirmwareFileError>([&] { loadFirmwareFile(dir.filePath("missing.bin")); })
                    .startsWith("FirmwareFileError: "));
    EXPECT_EQ(errorOf<EmptyHexFileError>([&] { loadFirmwareFile(write("eof.hex", hexEnd().toUtf8())); }),
              "Empty HEX file");
    // The same bytes that passed as a binary file now fail at the first character after the colon,
    // the letter n with code point 110.
    EXPECT_EQ(errorOf<IHexValueError>([&] { loadFirmwareFile(write("bad.hex", raw)); }),
              "IHexValueError: Parsing error on line 1 : IHexValueError: Failed to convert code point 110 to a number.");
}
