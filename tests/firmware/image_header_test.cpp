/*
 * Checks what is read from a firmware image before an update: its header, its validity for a
 * layout, its division into sectors and its packed version. Most tests build a valid image,
 * overwrite single header fields at their byte offsets and compare the result or the exact error
 * text. Errors are turned into strings, so a table row can hold the expected message, with an
 * empty one meaning that the image is valid. Logging goes through an instance shared by the whole
 * process, so the test that listens to it must disconnect again.
 */
#include "firmware/firmware_errors.h"
#include "firmware/image_validation.h"
#include "firmware/sectorizer.h"
#include "mkfw/firmware_image_builder.h"
#include "registry/packed_version.h"
#include "sapi/firmware_version_report.h"
#include "services/logging_service.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace hv::firmware;
using hv::mkfw::HalvorineImageSpec;
using hv::registry::HalvorineProjectIds;

namespace {

// Gives the text of a FirmwareImageError, or an empty string if nothing was thrown. Another
// exception gets a prefix, so that a matching message from the wrong class still fails the
// comparison.
QString failure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const FirmwareImageError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QStringLiteral("wrong error type: ") + QString::fromUtf8(e.what());
    }
    return {};
}

// The fixed version 1.2.3 packs into the word 0x2043: 1 << 13, plus 2 << 5, plus 3. The tests rely
// on this and on the default target 2 in their expected texts.
QByteArray image(ImageLayout layout, qint64 size, int target = 2)
{
    HalvorineImageSpec spec;
    spec.layout = layout;
    spec.size = size;
    spec.target = target;
    spec.major = 1;
    spec.minor = 2;
    spec.patch = 3;
    return hv::mkfw::buildHalvorineImage(spec);
}

// The array is taken by value, so the caller's copy stays as it was and calls can be nested to
// change several fields. Callers name T explicitly because it decides how many bytes are
// overwritten. The field must lie inside the array, as nothing here checks the offset.
template<typename T>
QByteArray with(QByteArray bytes, qsizetype offset, T value)
{
    qToLittleEndian<T>(value, bytes.data() + offset);
    return bytes;
}

} // namespace

TEST(FwidHeader, ParsesBothRevisionsAndRefusesForeignBytes)
{
    // An assets image begins with its header, so the first 32 bytes are a complete one and field
    // offsets can be used as they are.
    QByteArray header = image(ImageLayout::assets, 64).left(32);
    header = with<quint16>(header, 22, 0x2043);
    EXPECT_EQ(parseFwidHeader(header).versionString(), "1.2.3");
    EXPECT_FALSE(parseFwidHeader(header).releaseCandidate.has_value());
    // Bytes 17-19 mean nothing in a base header, whatever they hold.
    EXPECT_FALSE(parseFwidHeader(with<quint16>(header, 17, 9)).isDebug.has_value());

    // Minor revision 1 at offset 10 makes the release candidate count. It is shown even when it is
    // 0, so its presence and not its value decides whether the version has a fourth part.
    const FWIDHeader rc0 = parseFwidHeader(with<quint16>(with<quint16>(header, 10, 1), 17, 0));
    EXPECT_EQ(rc0.versionString(), "1.2.3.0");
    // Minor revision 2 is read like revision 1. The debug byte 0xFF gives true, so it is not
    // compared with 1.
    const FWIDHeader rc = parseFwidHeader(with<quint8>(with<quint16>(with<quint16>(header, 10, 2), 17, 0x1234), 19, 0xFF));
    EXPECT_EQ(rc.releaseCandidate, 0x1234);
    EXPECT_EQ(rc.isDebug, true);
    // All bits set give the largest value of each part: 3 bits for 7, 8 bits for 255 and 5 bits
    // for 31.
    EXPECT_EQ(parseFwidHeader(with<quint16>(header, 22, 0xFFFF)).versionString(), "7.255.31");

    // One byte less than the 32 of a header.
    EXPECT_EQ(failure([&] { parseFwidHeader(header.left(31)); }), "Header data too short");
    EXPECT_EQ(failure([&] { parseFwidHeader(with<quint32>(header, 0, 0x44494C44)); }),
              "Invalid Header Signature: 0x44494c44 != 0x444c4944");
    // The signature found is printed without leading zeros.
    EXPECT_EQ(failure([&] { parseFwidHeader(with<quint32>(header, 0, 0x4944)); }),
              "Invalid Header Signature: 0x4944 != 0x444c4944");
    EXPECT_EQ(failure([&] { parseFwidHeader(with<quint16>(header, 4, 2)); }), "Unsupported Header revision: 2");
}

TEST(FwidHeader, TextFormNamesEveryField)
{
    // With 1024 bytes the expected flashEnd is 0x8000000 + 0x400 - 4 = 0x80003fc, the address of
    // the last 32-bit word and not the end of the image.
    QByteArray header = image(ImageLayout::assets, 1024).left(32);
    // Sets productId at offset 16, gitClean at 20 and dlSignature at 12 to values that can be told
    // apart in the text.
    header = with<quint32>(with<quint8>(with<quint8>(header, 16, 7), 20, 0), 12, 0xDEADBEEF);
    EXPECT_EQ(parseFwidHeader(header).text(),
              "FWIDHeader(dlHdrSig: 0x444c4944, dlHdrRev: 1, dlHdrLen: 32, blockPointNo: 1, minorRev: 0, "
              "dlSignature: 0xdeadbeef, productId: 7, releaseCandidate: null, isDebug: null, gitClean: 0, target: 2, "
              "fwVersion: 8259 (1.2.3), flashStart: 0x8000000, flashEnd: 0x80003fc)");
    // The two fields that were null for minor revision 0 now carry values, and a debug byte of 0
    // reads as false instead of null.
    const QByteArray rc = with<quint8>(with<quint16>(with<quint16>(header, 10, 1), 17, 5), 19, 0);
    EXPECT_TRUE(parseFwidHeader(rc).text().contains("minorRev: 1, dlSignature: 0xdeadbeef, productId: 7, "
                                                    "releaseCandidate: 5, isDebug: false,"));
}

TEST(ImageValidation, ChecksRunInOrderWithTheirMessages)
{
    // A main image has its header at offset 504, hence the 504 + n in the rows below. A small
    // image has it at 600, so 620 bytes are too few and 600 + 32 = 632 are just enough.
    const QByteArray main = image(ImageLayout::main, 4096);
    // Some rows carry two faults to pin the order of the checks. Header length 31 is reported
    // although the block point number is wrong too, and that number is reported before a target
    // that would not match. The size goes by the header's address range plus one word: 0x3FC + 4 =
    // 1024, so 1028 bytes are refused.
    const struct {
        const char *name;
        ImageLayout layout;
        QByteArray bytes;
        // Without a value the target is not compared, which is why an image for target 9 passes.
        // GCU_ID matches the default target 2, SPINE_ID does not.
        std::optional<HalvorineProjectIds> expected;
        QString error; // empty: valid
    } cases[] = {
        {"main at its limit", ImageLayout::main, image(ImageLayout::main, 1048576), {}, {}},
        {"main one byte over", ImageLayout::main, image(ImageLayout::main, 1048577), {},
         "Firmware size (1048577 bytes) exceeds maximum allowed size (1048576 bytes) for this architecture."},
        {"small over its limit, size before anything else", ImageLayout::small, QByteArray(65537, 0), {},
         "Firmware size (65537 bytes) exceeds maximum allowed size (65536 bytes) for this architecture."},
        {"display at its limit", ImageLayout::display, image(ImageLayout::display, 2097152), {}, {}},
        {"assets at its limit", ImageLayout::assets, image(ImageLayout::assets, 67108864), {}, {}},
        {"small too short for its header", ImageLayout::small, image(ImageLayout::main, 620), {},
         "File too small to contain header at offset 600"},
        {"small just long enough", ImageLayout::small, image(ImageLayout::small, 632), {}, {}},
        {"header of another layout", ImageLayout::small, main, {},
         QStringLiteral("Invalid Header Signature: 0x%1 != 0x444c4944").arg(qFromLittleEndian<quint32>(main.constData() + 600), 0, 16)},
        {"header length", ImageLayout::main, with<quint16>(with<quint16>(main, 504 + 6, 31), 504 + 8, 2), {},
         "Invalid Header size: 31"},
        {"longer header is fine", ImageLayout::main, with<quint16>(main, 504 + 6, 64), {}, {}},
        {"block point number", ImageLayout::main, with<quint16>(main, 504 + 8, 2), HalvorineProjectIds::SPINE_ID,
         "Invalid block point number: 2"},
        {"target mismatch", ImageLayout::main, with<quint32>(main, 504 + 28, 0), HalvorineProjectIds::SPINE_ID,
         "Header target (2) does not match expected target (HalvorineProjectIds.SPINE_ID)"},
        {"target matches", ImageLayout::main, main, HalvorineProjectIds::GCU_ID, {}},
        {"another module without target check", ImageLayout::main, image(ImageLayout::main, 4096, 9), {}, {}},
        {"1024 bytes for 0x08000000..0x080003FC", ImageLayout::main, image(ImageLayout::main, 1024), {}, {}},
        {"size from header", ImageLayout::main, image(ImageLayout::main, 1024) + QByteArray(4, 0), {},
         "FW file size of 1028 does not match expected size of 1024 (from header)"},
    };
    for (const auto &c : cases) {
        if (c.error.isEmpty()) {
            EXPECT_NO_THROW(validateImage(c.layout, c.bytes, c.expected)) << c.name;
        } else {
            EXPECT_EQ(failure([&] { validateImage(c.layout, c.bytes, c.expected); }), c.error) << c.name;
        }
    }
}

TEST(ImageValidation, LogsTheParsedHeader)
{
    std::vector<hv::services::LogRecord> records;
    auto &service = hv::services::LoggingService::instance();
    // A connection to a lambda without a context object calls it directly in the emitting thread,
    // so the record is stored before the emitting call returns.
    auto connection = QObject::connect(&service, &hv::services::LoggingService::recordLogged,
                                       [&](const hv::services::LogRecord &r) { records.push_back(r); });
    const FWIDHeader header = validateImage(ImageLayout::small, image(ImageLayout::small, 1024));
    // The lambda refers to the local `records`, while the service outlives this test.
    // Disconnecting before the assertion matters, because a failed ASSERT leaves the function at
    // once and the connection would stay behind.
    QObject::disconnect(connection);
    // Must be fatal, since the lines after it read element 0.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].logger, "HalvorineFlasher");
    EXPECT_EQ(records[0].level, hv::services::LogLevel::Fine);
    EXPECT_EQ(records[0].message, "Parsed FWIDHeader: " + header.text());
}

TEST(Sectorizer, CutsEachLayoutByItsRule)
{
    // Display and small images are padded at the end: 8200 bytes are 8192 + 8, and the 8 grow to
    // 16, for a total of 8208. Main and assets images keep a short last sector. The main table is
    // four sectors of 16 KiB, one of 64 KiB and three of 128 KiB, all of it twice, so 100000 bytes
    // leave 34464 in the fifth sector.
    const struct {
        const char *name;
        ImageLayout layout;
        qint64 length;
        std::vector<qsizetype> sectors;
        qint64 total;
    } cases[] = {
        {"display pads to 16", ImageLayout::display, 8200, {8192, 16}, 8208},
        {"display exact", ImageLayout::display, 16384, {8192, 8192}, 16384},
        {"small pads a tiny image", ImageLayout::small, 633, {640}, 640},
        {"main follows its table", ImageLayout::main, 100000, {16384, 16384, 16384, 16384, 34464}, 100000},
        {"main without padding", ImageLayout::main, 16385, {16384, 1}, 16385},
        {"main whole flash", ImageLayout::main, 1048576,
         {16384, 16384, 16384, 16384, 65536, 131072, 131072, 131072, 16384, 16384, 16384, 16384, 65536, 131072, 131072, 131072},
         1048576},
        {"assets leaves a short last sector", ImageLayout::assets, 65538, {65536, 2}, 65538},
        {"empty image", ImageLayout::assets, 0, {}, 0},
    };
    for (const auto &c : cases) {
        const QByteArray bytes = hv::mkfw::fillerImage(c.length, 5);
        const SectorizedImage result = sectorize(c.layout, bytes);
        std::vector<qsizetype> sizes;
        QByteArray joined;
        for (const QByteArray &sector : result.sectors) {
            sizes.push_back(sector.size());
            joined += sector;
        }
        EXPECT_EQ(sizes, c.sectors) << c.name;
        EXPECT_EQ(result.totalSize, c.total) << c.name;
        // Joining the sectors must give back the image followed by 0xFF padding only. This catches
        // lost, repeated or reordered bytes that the sizes alone would not show.
        EXPECT_EQ(joined, bytes + QByteArray(qsizetype(c.total - c.length), char(0xFF))) << c.name;
    }
    // One byte more than the 1048576 that all sectors of the main table hold together.
    EXPECT_EQ(failure([] { sectorize(ImageLayout::main, QByteArray(1048577, 0)); }),
              "Firmware of 1048577 bytes does not fit the sectors of ImageLayout.main");
}

// A version read from a firmware file must equal the same version read back from the module
// after the update, or a good update would be reported as not taken.
TEST(PackedVersion, AFilesHeaderAndAModulesVersionReportDecodeTheSameWord)
{
    // As an example, 0x4A25 is 010 01010001 00101 in bits, which gives 2, 81 and 5. The candidate
    // 0x1234 is shown in decimal as 4660.
    const struct {
        quint16 word;
        std::optional<quint16> releaseCandidate;
        QString version;
    } cases[] = {
        {0x0000, std::nullopt, "0.0.0"},
        {0x2043, std::nullopt, "1.2.3"},
        {0x4A25, std::nullopt, "2.81.5"},
        {0xE000, std::nullopt, "7.0.0"},   // major alone: the top three bits
        {0x1FE0, std::nullopt, "0.255.0"}, // minor alone: the middle eight
        {0x001F, std::nullopt, "0.0.31"},  // patch alone: the low five
        {0xFFFF, std::nullopt, "7.255.31"},
        {0x2043, quint16(0x1234), "1.2.3.4660"},
    };
    const QByteArray base = image(ImageLayout::assets, 64).left(32);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        QByteArray header = with<quint16>(base, 22, c.word);
        // Version report entry: id, u16 word, u16 release candidate, 2 reserved, message version, enum.
        QByteArray report = QByteArray::fromHex("01") + QByteArray(9, '\0');
        // Byte 0 comes before the entry, so the entry's fields start at index 1: id at 1, version
        // word at 2, release candidate at 4 and message version at 8.
        report[1] = 2;
        qToLittleEndian<quint16>(c.word, report.data() + 2);
        if (c.releaseCandidate) {
            // The two formats mark a release candidate differently: the header by minor revision
            // 1, the report by message version 1. Both have to be set for the fourth part to
            // appear on both sides.
            header = with<quint16>(with<quint16>(header, 10, 1), 17, *c.releaseCandidate);
            qToLittleEndian<quint16>(*c.releaseCandidate, report.data() + 4);
            report[8] = 1;
        }
        EXPECT_EQ(parseFwidHeader(header).versionString(), c.version);
        const auto entries = hv::sapi::FirmwareVersionReport::decode(report).entries();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries.front().versionText(), c.version);
        // And a report written by this program carries the word the module would send.
        EXPECT_EQ(hv::sapi::FirmwareVersionReport(entries).payload(), report);
        // The three parts use all 16 bits, so unpacking and packing again must return the same
        // word.
        EXPECT_EQ(hv::registry::PackedVersion::unpack(c.word).pack(), c.word);
    }
}
