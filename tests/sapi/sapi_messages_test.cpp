/*
 * Checks how payload bytes become typed messages and how typed requests become bytes, without a
 * port or client. Reports and answers are decoded from hand-built payloads, including short and
 * unknown ones, while requests are wrapped into whole frames and compared with known bytes. The
 * last test also covers the filter that ties a confirm to its command, and the names and numbers
 * of the system actions.
 */
#include "sapi/basecam_messages.h"
#include "sapi/download_response.h"
#include "sapi/firmware_version_report.h"
#include "sapi/sapi_messages.h"
#include "sapi/sys_action.h"
#include "sapi_test_support.h"
#include "services/error.h"

#include <gtest/gtest.h>

using namespace hv::sapi;
using hv::registry::HalvorineProjectIds;

namespace {

// rawId, version word, rc, two unused bytes, msgVersion byte, enumOrAxisId.
QByteArray entryBytes(int rawId, int word, int rc, int msgVersionByte, int enumOrAxis)
{
    // Both words are little-endian: 0x2080 goes out as 80 20. Its top 3 bits are the major number,
    // the next 8 the minor and the low 5 the patch, so 0x2080 reads as 1, 4, 0 and 0xffff as 7,
    // 255, 31.
    const char raw[9] = {char(rawId), char(word & 0xff), char(word >> 8), char(rc & 0xff), char(rc >> 8),
                         char(0xaa), char(0xbb), char(msgVersionByte), char(enumOrAxis)};
    return QByteArray(raw, 9);
}

TEST(FirmwareVersionReportTest, DecodesEntriesAndStopsAtATruncatedOne)
{
    QByteArray payload(1, 3);
    payload += entryBytes(2, 0x2080, 2, 0xf1, 0); // 1.4.0, msgVersion 1 (high nibble ignored), rc 2
    payload += entryBytes(5, 0xffff, 9, 0x00, 101); // 7.255.31, msgVersion 0: rc ignored
    payload += QByteArray(1, 6);                    // third entry cut off after one byte
    ASSERT_EQ(payload.size(), 20);
    // The count byte promises three entries, but 19 bytes hold just that byte and two entries of
    // nine. Decoding keeps the whole entries and does not throw.
    const auto report = FirmwareVersionReport::decode(payload.left(19));
    ASSERT_EQ(report.entries().size(), 2);
    const auto &first = report.entries()[0];
    EXPECT_EQ(first.versionText(), "1.4.0.2");
    EXPECT_EQ(first.msgVersion, 1);
    EXPECT_EQ(first.text(), "Project 2: 1.4.0rc2 (Enum/Axis: 0)");
    const auto &second = report.entries()[1];
    EXPECT_EQ(second.versionText(), "7.255.31");
    // With msgVersion 0 the candidate stays unset although its bytes hold 9, and the version text
    // then has three parts instead of four.
    EXPECT_FALSE(second.releaseCandidate.has_value());
    EXPECT_EQ(second.text(), "Project 5: 7.255.31 (Enum/Axis: 101)");

    EXPECT_TRUE(FirmwareVersionReport::decode({}).entries().isEmpty());
    EXPECT_EQ(FirmwareVersionReport::decode(report.payload()).entries(), report.entries());
}

TEST(FirmwareVersionReportTest, EntriesMapToTheModuleTheyStandFor)
{
    using enum HalvorineProjectIds;
    // The second number refines the project only where it fits: 101 picks wheel B for raw id 5 but
    // changes nothing for raw id 2, and 106 falls back to the plain wheels id. An unknown raw id
    // is invalid whatever the number.
    const struct {
        int rawId;
        int enumOrAxis;
        HalvorineProjectIds expected;
    } cases[] = {
        {5, 101, WHEELS_B_ID},
        {5, 7, WHEELS_ID},
        {5, 106, WHEELS_ID}, // a sled number is no wheel
        {29, 111, TB50_BATTERY_SLED_F_ID},
        {29, 100, TB50_BATTERY_SLED_ID},
        {2, 101, GCU_ID},
        {99, 101, INVALID_PROJECT},
        {254, 0, INVALID_PROJECT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rawId << "/" << c.enumOrAxis);
        FirmwareVersionEntry entry;
        entry.rawId = c.rawId;
        entry.enumOrAxisId = c.enumOrAxis;
        EXPECT_EQ(projectIdForReportEntry(entry), c.expected);
    }
}

TEST(SapiMessagesTest, RequestsOnTheWire)
{
    // The identify row takes both id and payload from the request. The other rows supply the id
    // themselves, so there the request is tested for its payload alone.
    const struct {
        const char *what;
        QByteArray frame;
        const char *expected;
    } cases[] = {
        {"identify", hv::testing::frameOf(IdentifyRequest().commandId(), IdentifyRequest().payload()), "24060107001eca"},
        {"versions", hv::testing::frameOf(9, FirmwareVersionRequest(false).payload()), "2409010a003f2a"},
        {"versions, clear cache", hv::testing::frameOf(9, FirmwareVersionRequest(true).payload()), "2409010a013ca9"},
        {"vltMcuBoot", hv::testing::frameOf(11, SystemActionRequest(SysAction::vltMcuBoot).payload()), "240b010c1af4eb"},
        {"board info", hv::testing::frameOf(BasecamCommand::boardInfo, BasecamRequest(BasecamCommand::boardInfo).payload()),
         "245600567406"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.frame.toHex(), QByteArray(c.expected));
    }
}

TEST(SapiMessagesTest, AnswersAndActions)
{
    // The status is the second byte. An unknown code and a missing byte both read as rxOk, so that
    // value alone does not prove the module reported it.
    EXPECT_EQ(DownloadResponse::decode(QByteArray::fromHex("0011")).status(), DlStatus::invalidSignature);
    EXPECT_EQ(DownloadResponse::decode(QByteArray::fromHex("0012")).status(), DlStatus::rxOk) << "unknown code";
    EXPECT_EQ(DownloadResponse::decode(QByteArray::fromHex("00")).status(), DlStatus::rxOk) << "no status byte";
    // 0xc8 must be read as unsigned; as a signed char it would give -56.
    EXPECT_EQ(IdentifyResponse::decode(QByteArray::fromHex("c8")).projectIdNumber(), 200);
    EXPECT_THROW(BasecamBoardInfo::decode(QByteArray(17, 0)), hv::Error);

    // The first payload byte of a confirm names the command it answers, here 0x51. An error
    // without a payload names none and is refused.
    const auto filter = basecamFilter(BasecamCommand::canFlashWrite);
    EXPECT_TRUE(filter({BasecamCommand::confirm, QByteArray::fromHex("51")}));
    EXPECT_FALSE(filter({BasecamCommand::confirm, QByteArray::fromHex("4e")}));
    EXPECT_FALSE(filter({BasecamCommand::error, {}}));
    EXPECT_TRUE(filter({BasecamCommand::resetNotice, {}})) << "other answers match by id alone";

    // The count and the number 25 are fixed here, so adding or renumbering an action has to be
    // done knowingly. Lookup takes the bare name, while the text form puts the type name in front.
    EXPECT_EQ(allSysActions().size(), 27u);
    EXPECT_EQ(sysActionFromName("calibStop"), SysAction::calibStop);
    EXPECT_EQ(static_cast<int>(SysAction::calibStop), 25);
    EXPECT_FALSE(sysActionFromName("poweroff").has_value());
    EXPECT_EQ(sysActionText(SysAction::powerOn), "SysAction.powerOn");
}

} // namespace
