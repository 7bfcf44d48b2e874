/*
 * Payloads are packed by hand, byte for byte, and put through the receiver's sequence of start,
 * write and finish, with the accepted flag checked after the steps under test. Start announces a
 * device and an image length, write carries one numbered block with its own CRC, and finish
 * carries the CRC of the whole image. The image comes back from finish, so a refused block shows
 * up twice: at its own write and again at the end. CRCs are computed with zlib rather than with
 * the receiver's own function, which is itself compared with zlib first.
 */
#include "devsim/can_flash_receiver.h"

#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

namespace hv::devsim {
namespace {

std::uint32_t zlibCrc(const QByteArray &bytes)
{
    return static_cast<std::uint32_t>(::crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

// Serves both start, where the word is the image length, and finish, where it is the image CRC.
// Device 3 with the word 130 gives 03 82 00 00 00.
QByteArray deviceAndWord(int device, std::uint32_t word)
{
    QByteArray payload(5, '\0');
    payload[0] = static_cast<char>(device);
    qToLittleEndian<quint32>(word, payload.data() + 1);
    return payload;
}

// The CRC is passed in rather than computed here, so that a case can send one that does not match
// the data.
QByteArray writePayload(int device, int sequence, std::uint32_t offset, const QByteArray &data, std::uint32_t crc)
{
    QByteArray payload(10, '\0');
    payload[0] = static_cast<char>(device);
    payload[1] = static_cast<char>(sequence);
    qToLittleEndian<quint32>(offset, payload.data() + 2);
    qToLittleEndian<quint32>(crc, payload.data() + 6);
    return payload + data;
}

TEST(CanFlashReceiver, CrcIsZlibs)
{
    for (const QByteArray &bytes : {QByteArray(), QByteArray("123456789"), QByteArray(1000, '\xA5')})
        EXPECT_EQ(CanFlashReceiver::crc32(bytes), zlibCrc(bytes));
}

// Each wrong field of the second block is refused; the right one is taken and the image kept.
TEST(CanFlashReceiver, ChecksEveryFieldOfEveryBlock)
{
    const QByteArray first(128, '\x11');
    // Two image bytes padded with FF to a multiple of 4. With the 128 bytes of the first block the
    // image is 130 bytes, the length announced at start.
    const QByteArray second("\x22\x22\xFF\xFF", 4);
    struct Case {
        const char *name;
        QByteArray payload;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"other device", writePayload(4, 1, 128, second, zlibCrc(second)), false},
        {"sequence skipped", writePayload(3, 2, 128, second, zlibCrc(second)), false},
        {"offset off", writePayload(3, 1, 130, second, zlibCrc(second)), false},
        {"crc of the unpadded bytes", writePayload(3, 1, 128, second, zlibCrc(second.left(2))), false},
        {"not a multiple of 4", writePayload(3, 1, 128, second.left(2), zlibCrc(second.left(2))), false},
        {"right", writePayload(3, 1, 128, second, zlibCrc(second)), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Device 4 is known as well, so the "other device" case is refused for differing from the
        // device that was started, not for being unknown.
        CanFlashReceiver receiver([](int device) { return device == 3 || device == 4; });
        ASSERT_TRUE(receiver.start(deviceAndWord(3, 130)).accepted);
        ASSERT_TRUE(receiver.write(writePayload(3, 0, 0, first, zlibCrc(first))).accepted);
        EXPECT_EQ(receiver.write(c.payload).accepted, c.accepted);
        // The image CRC covers the 130 announced bytes without the padding, whereas the CRC of a
        // block covers its padding too.
        const QByteArray image = first + second.left(2);
        const CanFlashReceiver::Result finish = receiver.finish(deviceAndWord(3, zlibCrc(image)));
        EXPECT_EQ(finish.accepted, c.accepted) << finish.detail.toStdString();
        EXPECT_EQ(finish.image.has_value(), c.accepted);
        if (finish.image) {
            EXPECT_EQ(*finish.image, image);
        }
    }
}

TEST(CanFlashReceiver, FinishNeedsTheWholeImageAndItsCrc)
{
    CanFlashReceiver receiver([](int) { return true; });
    EXPECT_FALSE(receiver.write(writePayload(3, 0, 0, QByteArray(4, 'x'), 0)).accepted); // no start
    ASSERT_TRUE(receiver.start(deviceAndWord(3, 8)).accepted);
    ASSERT_TRUE(receiver.write(writePayload(3, 0, 0, QByteArray(4, 'x'), zlibCrc(QByteArray(4, 'x')))).accepted);
    EXPECT_FALSE(receiver.finish(deviceAndWord(3, zlibCrc(QByteArray(4, 'x')))).accepted); // 4 of 8 bytes
    CanFlashReceiver unknown([](int) { return false; });
    EXPECT_FALSE(unknown.start(deviceAndWord(9, 8)).accepted);
}

} // namespace
} // namespace hv::devsim
