/*
 * Pins the byte layout of a frame and the way a byte stream is cut into packets. A frame is the
 * start byte 0x24, command id, payload size, header checksum (id plus size, modulo 256), payload
 * and two CRC bytes. The first tests encode and decode whole frames; the later ones feed blocks to
 * a SapiPacketTransformer, which keeps unfinished bytes between calls and returns packets and
 * errors as events in stream order.
 */
#include "sapi/sapi_errors.h"
#include "sapi/sapi_packet.h"
#include "sapi/sapi_packet_transformer.h"
#include "services/error.h"
#include "sapi_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

using namespace hv::sapi;
using hv::testing::describe;
using hv::testing::frameOf;
using hv::testing::hexFrame;

namespace {

struct WorkedFrame {
    std::uint8_t cmd;
    const char *payload;
    const char *frame;
};

// Command 11 with payload 1a gives 24, 0b, size 01, checksum 0b + 01 = 0c, the payload, then the
// CRC. Command 86 has no payload, so its frame is the bare six bytes and the checksum equals the
// id.
const WorkedFrame kWorkedFrames[] = {
    {9, "00", "2409010a003f2a"},
    {9, "01", "2409010a013ca9"},
    {6, "00", "24060107001eca"},
    {86, "", "245600567406"},
    {11, "1a", "240b010c1af4eb"}, // system action vltMcuBoot
};

QByteArray cleanHex(const char *hex)
{
    return QByteArray(hex).replace(' ', "");
}

} // namespace

TEST(SapiPacketTest, WorkedFramesEncodeAndDecodeByteForByte)
{
    for (const auto &worked : kWorkedFrames) {
        SCOPED_TRACE(worked.frame);
        const SapiPacket packet{worked.cmd, QByteArray::fromHex(worked.payload)};
        const QByteArray frame = QByteArray::fromHex(cleanHex(worked.frame));
        EXPECT_EQ(encodeSapiPacket(packet).toHex(), frame.toHex());
        const auto decoded = decodeSapiFrame(frame);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, packet);
    }
}

TEST(SapiPacketTest, DecodeRefusesDamagedOrShortFrames)
{
    // Five bytes are below the six-byte minimum, while six would do for an empty payload but not
    // for the announced size 1. The checksum case turns 0a (9 + 1) into 0b. The bit flip sends
    // payload 01 with the CRC that belongs to 00; the right one would be 3c a9.
    const QByteArray good = hexFrame("2409010a003f2a");
    struct Case {
        const char *what;
        QByteArray frame;
    } cases[] = {
        {"too short", good.left(5)},
        {"wrong start", QByteArray(good).replace(0, 1, "#")},
        {"header checksum", QByteArray(good).replace(3, 1, "\x0b")},
        {"payload cut", good.left(6)},
        {"crc swapped", hexFrame("2409010a002a3f")},
        {"payload bit flip", hexFrame("2409010a013f2a")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decodeSapiFrame(c.frame).has_value());
    }
}

TEST(SapiPacketTest, PayloadLimitIs250Bytes)
{
    // 250 payload bytes plus six of framing make 256. One byte more must throw, although the size
    // byte itself could hold 251.
    EXPECT_EQ(encodeSapiPacket(SapiPacket{2, QByteArray(250, 'x')}).size(), 256);
    try {
        encodeSapiPacket(SapiPacket{2, QByteArray(251, 'x')});
        FAIL() << "a 251-byte payload was encoded";
    } catch (const hv::ArgumentError &e) {
        EXPECT_STREQ(e.what(), "Payload too long: 251 (max 250)");
    }
}

TEST(SapiPacketTest, TextForm)
{
    EXPECT_EQ(SapiPacket({9, QByteArray(1, 0)}).text(), "SapiPacket(cmdId: 0x09, payload: 1 bytes)");
    EXPECT_EQ(SapiPacket({0xab, {}}).text(), "SapiPacket(cmdId: 0xab, payload: 0 bytes)");
}

TEST(SapiPacketTransformerTest, FrameSplitAtEveryBoundaryYieldsOnePacketAtTheEnd)
{
    // The payload holds 0x24 twice, so a parser that restarted at a start byte inside a frame
    // would lose this packet.
    const QByteArray payload = QByteArray::fromHex("0102032404050624");
    const QByteArray frame = frameOf(10, payload);
    for (qsizetype cut = 1; cut < frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        SapiPacketTransformer parser;
        EXPECT_TRUE(parser.feed(frame.left(cut)).empty());
        const auto events = parser.feed(frame.mid(cut));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::get<SapiPacket>(events[0]), (SapiPacket{10, payload}));
    }
    SapiPacketTransformer parser;
    std::vector<SapiStreamEvent> events;
    for (char byte : frame)
        for (auto &e : parser.feed(QByteArray(1, byte)))
            events.push_back(std::move(e));
    EXPECT_EQ(describe(events), QStringList{"SapiPacket(cmdId: 0x0a, payload: 8 bytes) 0102032404050624"});
}

TEST(SapiPacketTransformerTest, StreamCases)
{
    const QByteArray identify = hexFrame("2407010802"); // start of an identify response frame
    const QByteArray good = frameOf(7, QByteArray(1, 2));
    QByteArray swapped = good;
    // Bytes 5 and 6 are the CRC, behind four header bytes and one payload byte. The header stays
    // valid, so the damage shows only once the frame is complete.
    std::swap(swapped[5], swapped[6]);
    // With a stray $ in front, the header reads id 0x24, size 7, checksum 1, but 36 + 7 = 43. With
    // $ and 01 in front it reads id 1, size 0x24, checksum 7, but 1 + 36 = 37. The real frame
    // begins inside the rejected header both times, so dropping all four header bytes would lose
    // it.
    struct Case {
        const char *what;
        QByteArray input;
        QStringList expected;
        qsizetype leftOver;
    } cases[] = {
        {"two garbage bytes, then a frame", QByteArray("\x00\xff", 2) + good,
         {"SapiPacket(cmdId: 0x07, payload: 1 bytes) 02"}, 0},
        {"no start char anywhere", QByteArray("abcdefgh"), {}, 0},
        {"two frames in one block", good + frameOf(10, QByteArray::fromHex("00")),
         {"SapiPacket(cmdId: 0x07, payload: 1 bytes) 02", "SapiPacket(cmdId: 0x0a, payload: 1 bytes) 00"}, 0},
        {"swapped CRC bytes, then a good frame", swapped + good,
         {"SapiCrcException: Packet CRC mismatch (Cmd: 0x7)", "SapiPacket(cmdId: 0x07, payload: 1 bytes) 02"}, 0},
        {"bad header hiding a frame at offset 1", QByteArray("$") + good,
         {"SapiFramingException: Header checksum mismatch: expected 1, calculated 43",
          "SapiPacket(cmdId: 0x07, payload: 1 bytes) 02"},
         0},
        {"bad header hiding a frame at offset 2", QByteArray("$\x01", 2) + good,
         {"SapiFramingException: Header checksum mismatch: expected 7, calculated 37",
          "SapiPacket(cmdId: 0x07, payload: 1 bytes) 02"},
         0},
        {"partial frame stays buffered", good + identify, {"SapiPacket(cmdId: 0x07, payload: 1 bytes) 02"},
         identify.size()},
        {"maximum payload", frameOf(2, QByteArray(250, '$')), {"SapiPacket(cmdId: 0x02, payload: 250 bytes) " + QString(QByteArray(250, '$').toHex())}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SapiPacketTransformer parser;
        EXPECT_EQ(describe(parser.feed(c.input)), c.expected);
        EXPECT_EQ(parser.bufferedBytes(), c.leftOver);
    }
}

TEST(SapiPacketTransformerTest, LogsGarbageAndEmptiedBuffer)
{
    hv::testing::LogCapture logs;
    SapiPacketTransformer parser;
    parser.feed(QByteArray("\x01\x02", 2) + frameOf(7, QByteArray(1, 2)));
    parser.feed("xyz");
    const QStringList lines = logs.lines("SapiPacketTransformer");
    EXPECT_TRUE(lines.contains("FINE SapiPacketTransformer: Discarding 2 bytes of garbage")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("FINER SapiPacketTransformer: No start char found in 3 bytes"));
}

// A header with a valid checksum that announces far more payload than follows swallows the
// frames behind it until its length is reached; then its CRC fails and every swallowed frame
// must still come out.
TEST(SapiPacketTransformerTest, LyingLengthFieldDelaysButLosesNoFrames)
{
    SapiPacketTransformer parser;
    std::vector<SapiStreamEvent> events;
    auto feed = [&](const QByteArray &bytes) {
        for (auto &e : parser.feed(bytes))
            events.push_back(std::move(e));
    };
    // The false frame needs 250 + 6 = 256 bytes and four are here. The frames fed below have 7
    // bytes, so 36 of them (252 bytes) complete it: the CRC error and those 36 packets come out
    // together, and the last four follow as they are fed.
    feed(hexFrame("2405faff")); // cmd 5, size 250, checksum (5 + 250) & 0xff
    for (int i = 0; i < 40; ++i)
        feed(frameOf(7, QByteArray(1, char(i))));
    ASSERT_EQ(events.size(), 41u);
    EXPECT_EQ(hv::testing::errorTextOf(std::get<std::exception_ptr>(events[0])),
              "SapiCrcException: Packet CRC mismatch (Cmd: 0x5)");
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(std::get<SapiPacket>(events[i + 1]).payload, QByteArray(1, char(i)));
    EXPECT_EQ(parser.bufferedBytes(), 0);
}

// Random garbage must never crash the parser, never hold more than one maximal frame, and
// never stop it from finding a good frame once the garbage has been flushed out.
TEST(SapiPacketTransformerTest, RandomGarbageNeverWedgesTheParser)
{
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(1, 64);
    const QByteArray good = frameOf(10, QByteArray::fromHex("03240124"));
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        SapiPacketTransformer parser;
        for (int block = 0; block < 20; ++block) {
            // About one byte in six becomes a start byte, far more than even chances would give,
            // so false headers are frequent.
            QByteArray garbage;
            for (int i = length(random); i > 0; --i)
                garbage.append(char(byte(random) < 40 ? 0x24 : byte(random)));
            parser.feed(garbage);
            // A size byte of 255 announces a frame of 261 bytes, so at most 260 can be waiting for
            // the rest.
            ASSERT_LE(parser.bufferedBytes(), 255 + 6 - 1);
        }
        // Zeros hold no start byte, and 261 of them complete any false frame still open, so
        // nothing left over can swallow the good frame.
        parser.feed(QByteArray(261, '\0'));
        const auto events = parser.feed(good);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(std::get<SapiPacket>(events.back()), (SapiPacket{10, QByteArray::fromHex("03240124")}));
    }
}
