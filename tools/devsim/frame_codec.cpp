/*
 * Builds and recognises frames made of a start byte, command, payload size, header sum, payload
 * and CRC-16, low byte first. encode() writes one frame; feed() takes a stream in pieces, keeps an
 * unfinished frame buffered until more arrives, and returns frames, damage and skipped bytes in
 * stream order. Both take the CRC over everything between the start byte and the CRC itself.
 */
#include "devsim/frame_codec.h"

namespace hv::devsim {

namespace {
constexpr char kStart = 0x24;
constexpr qsizetype kOverhead = 6;
}

// Bits enter lowest first while the register shifts left; both directions are part of the result.
std::uint16_t FrameCodec::crc16(const char *data, qsizetype size)
{
    std::uint16_t reg = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<std::uint8_t>(data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            const bool feedback = ((byte >> bit) & 1U) != ((reg >> 15) & 1U);
            reg = static_cast<std::uint16_t>(reg << 1);
            if (feedback)
                reg ^= 0x8005;
        }
    }
    return reg;
}

QByteArray FrameCodec::encode(std::uint8_t command, const QByteArray &payload)
{
    // The size field is one byte, so a payload must not exceed 255 bytes.
    const auto size = static_cast<std::uint8_t>(payload.size());
    QByteArray frame;
    frame.reserve(payload.size() + kOverhead);
    frame.append(kStart);
    frame.append(static_cast<char>(command));
    frame.append(static_cast<char>(size));
    // The sum is kept modulo 256: command 0xF0 with 32 payload bytes gives 0x10.
    frame.append(static_cast<char>(static_cast<std::uint8_t>(command + size)));
    frame.append(payload);
    const std::uint16_t crc = crc16(frame.constData() + 1, frame.size() - 1);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

QList<FrameReader::Event> FrameReader::feed(const QByteArray &bytes)
{
    QList<Event> events;
    m_buffer.append(bytes);
    for (;;) {
        const qsizetype start = m_buffer.indexOf(kStart);
        if (start < 0) {
            if (!m_buffer.isEmpty())
                events.append(Skipped{m_buffer.size()});
            m_buffer.clear();
            break;
        }
        if (start > 0) {
            events.append(Skipped{start});
            m_buffer.remove(0, start);
        }
        if (m_buffer.size() < 4)
            break;
        const auto command = static_cast<std::uint8_t>(m_buffer[1]);
        const auto size = static_cast<std::uint8_t>(m_buffer[2]);
        if (static_cast<std::uint8_t>(command + size) != static_cast<std::uint8_t>(m_buffer[3])) {
            events.append(Damaged{command, true});
            // Only the start byte is dropped, since a real frame may begin inside the rejected
            // bytes; the search resumes right behind it.
            m_buffer.remove(0, 1);
            continue;
        }
        // A 3-byte payload makes a frame of 9 bytes, with the CRC at indexes 7 and 8.
        const qsizetype length = size + kOverhead;
        if (m_buffer.size() < length)
            break;
        const std::uint16_t expected = FrameCodec::crc16(m_buffer.constData() + 1, size + 3);
        const auto low = static_cast<std::uint8_t>(m_buffer[length - 2]);
        const auto high = static_cast<std::uint8_t>(m_buffer[length - 1]);
        if (expected != static_cast<std::uint16_t>(low | (high << 8))) {
            events.append(Damaged{command, false});
            m_buffer.remove(0, 1);
            continue;
        }
        events.append(Frame{command, m_buffer.mid(4, size)});
        m_buffer.remove(0, length);
    }
    return events;
}

} // namespace hv::devsim
