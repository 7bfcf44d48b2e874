/*
 * Cuts a received byte stream into packets and errors, returned in stream order. Each round of the
 * loop finds a start char, checks the header, makes sure the whole frame has arrived and decodes
 * it. An incomplete frame stays in m_buffer for the next feed() call, so blocks may split frames
 * anywhere. A bad header or CRC yields an error event and advances by one byte, which lets a frame
 * beginning inside the rejected bytes still be found.
 */
#include "sapi/sapi_packet_transformer.h"

#include "sapi/sapi_errors.h"
#include "services/logger_names.h"

#include <cstdint>

namespace hv::sapi {

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::sapiPacketTransformer);
}
} // namespace

std::vector<SapiStreamEvent> SapiPacketTransformer::feed(const QByteArray &block)
{
    std::vector<SapiStreamEvent> events;
    m_buffer.append(block);
    if (log().isLoggable(services::LogLevel::Finest))
        log().finest(QStringLiteral("RX Buffer: %1").arg(hexBytes(m_buffer)));

    // Consumed bytes are counted here and cut once at the end, so a large block full of
    // frames costs one pass instead of one copy per frame.
    qsizetype pos = 0;
    // Captures pos by reference, so the index is relative to the current frame even after pos
    // moves.
    const auto byteAt = [this, &pos](qsizetype i) { return static_cast<std::uint8_t>(m_buffer[pos + i]); };
    while (pos < m_buffer.size()) {
        const qsizetype start = m_buffer.indexOf(SapiPacket::kStartChar, pos);
        if (start < 0) {
            log().finer(QStringLiteral("No start char found in %1 bytes").arg(m_buffer.size() - pos));
            pos = m_buffer.size();
            break;
        }
        if (start > pos) {
            log().fine(QStringLiteral("Discarding %1 bytes of garbage").arg(start - pos));
            pos = start;
        }
        const qsizetype available = m_buffer.size() - pos;
        // The header checksum is the fourth byte, so a shorter header waits for more data.
        if (available < 4)
            break;

        const int cmd = byteAt(1);
        const int size = byteAt(2);
        const int sum = byteAt(3);
        const int calculated = (cmd + size) & 0xff;
        if (calculated != sum) {
            log().warning(QStringLiteral("Header checksum mismatch. Cmd: 0x%1, Size: %2, Checksum: 0x%3")
                              .arg(cmd, 0, 16)
                              .arg(size)
                              .arg(sum, 0, 16));
            events.emplace_back(std::make_exception_ptr(SapiFramingException(
                QStringLiteral("Header checksum mismatch: expected %1, calculated %2").arg(sum).arg(calculated))));
            // Skips only this start char, since 0x24 can also occur inside a payload and the real
            // frame may begin shortly after.
            pos += 1;
            continue;
        }

        // A size byte of 10 means 16 bytes in all; with fewer, the frame waits in the buffer.
        const qsizetype frameLength = size + SapiPacket::kFrameOverhead;
        if (available < frameLength)
            break;

        // Start char, header checksum and length already hold here, so an empty result means a CRC
        // mismatch.
        auto packet = decodeSapiFrame(m_buffer.sliced(pos, frameLength));
        if (packet) {
            log().finer(QStringLiteral("Rx Pkt: %1").arg(packet->text()));
            if (log().isLoggable(services::LogLevel::Finest))
                log().finest(QStringLiteral("Rx Pkt Data: %1").arg(hexBytes(packet->payload)));
            events.emplace_back(std::move(*packet));
            pos += frameLength;
        } else {
            log().warning(QStringLiteral("Packet CRC mismatch"));
            events.emplace_back(std::make_exception_ptr(
                SapiCrcException(QStringLiteral("Packet CRC mismatch"), static_cast<std::uint8_t>(cmd))));
            pos += 1;
        }
    }
    // Moves an unfinished frame to the front, so the next call finds its start char at position 0.
    m_buffer.remove(0, pos);
    return events;
}

} // namespace hv::sapi
