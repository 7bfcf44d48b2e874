#include "flashing/dl_commands.h"
#include "flashing/flash_errors.h"
#include "flashing/segment_plan.h"

#include <gtest/gtest.h>

#include <numeric>

namespace hv::flashing {
namespace {

std::vector<int> lengths(qsizetype sectorLength)
{
    std::vector<int> out;
    for (const SegmentSpan &span : segmentSpans(sectorLength))
        out.push_back(span.length);
    return out;
}

TEST(SegmentSpans, CutSectorsIntoWordAlignedSegmentsThatFitOnePacket)
{
    const std::vector<int> full8192 = [] {
        std::vector<int> v(35, 232);
        v.push_back(72);
        return v;
    }();
    const struct {
        qsizetype sector;
        std::vector<int> expected;
    } cases[] = {
        {8192, full8192},          // a display/small sector
        {16, {16}},                // the short padded tail of a display image
        {2, {2}},                  // the last sector of an assets image of 65538 bytes
        {232, {232}},
        {234, {232, 2}},           // 234 would fit the packet but is not a multiple of 4
        {7, {4, 3}},               // what is left under 4 bytes goes as it is
        {0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sector);
        EXPECT_EQ(lengths(c.sector), c.expected);
        // Consecutive and covering the whole sector.
        qsizetype offset = 0;
        for (const SegmentSpan &span : segmentSpans(c.sector)) {
            EXPECT_EQ(span.offset, offset);
            offset += span.length;
        }
        EXPECT_EQ(offset, c.sector);
    }
}

TEST(DlCommands, SegmentWriteHeaderIsLittleEndianAndFillsOnePacket)
{
    const QByteArray data(232, '\x5a');
    const QByteArray payload = segmentWritePayload(0x2000, 0x1d0, 3, 9, data.constData(), 232);
    EXPECT_EQ(payload.left(16).toHex(), QByteArray("00200000d00100000300000009 00e800").replace(" ", ""));
    EXPECT_EQ(payload.size(), 16 + 232);
    EXPECT_EQ(payload.mid(16), data);
    EXPECT_EQ(activatePayload(0x00012345, 28).toHex(), QByteArray("452301001c"));
    EXPECT_EQ(abortPayload(100).toHex(), QByteArray("64"));
}

TEST(DlCommands, ResponseStatusReadsByteOneAndRefusesResponsesWithoutIt)
{
    using sapi::DlStatus;
    const auto status = [](const char *hex) { return dlResponseStatus({0x04, QByteArray::fromHex(hex)}); };
    EXPECT_EQ(status("0201"), DlStatus::sectorCplt);
    EXPECT_EQ(status("0211"), DlStatus::invalidSignature);
    EXPECT_EQ(status("02c8"), DlStatus::rxOk); // 200: outside the table reads as rxOk
    EXPECT_EQ(status("020399"), DlStatus::activating);
    for (const char *shortPayload : {"", "02"}) {
        SCOPED_TRACE(shortPayload);
        try {
            status(shortPayload);
            ADD_FAILURE() << "no error";
        } catch (const FlashProtocolError &e) {
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("FlashProtocolError: DL response of "))) << e.what();
        }
    }
}

} // namespace
} // namespace hv::flashing
