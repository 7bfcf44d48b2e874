#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <variant>

namespace hv::devsim {

// One frame as the device sees it: command id and payload.
struct Frame {
    std::uint8_t command = 0;
    QByteArray payload;
};

// The device side's own framing (start byte, command, size, header sum, payload, CRC16),
// written apart from the tool's codec so that a fault in one does not hide in the other.
class FrameCodec {
public:
    // Register shifts towards bit 15, bytes enter least significant bit first, polynomial 0x8005.
    static std::uint16_t crc16(const char *data, qsizetype size);

    // Up to 255 payload bytes: the device side does not police the tool's 250-byte limit.
    static QByteArray encode(std::uint8_t command, const QByteArray &payload);
};

// Cuts a received byte stream into frames; bytes that are not part of a good frame are counted.
class FrameReader {
public:
    struct Damaged {
        std::uint8_t command = 0;
        bool badHeader = false; // otherwise a bad CRC
    };
    struct Skipped {
        qsizetype count = 0;
    };
    using Event = std::variant<Frame, Damaged, Skipped>;

    QList<Event> feed(const QByteArray &bytes);

private:
    QByteArray m_buffer;
};

} // namespace hv::devsim
