/*
 * Converts packets to and from byte frames laid out as start char, command id, size, header
 * checksum, payload and CRC16, low byte first. Encoder and decoder must agree on the CRC range,
 * which runs from the command id to the last payload byte and leaves out the start char. Decoding
 * gives the same empty result for each kind of failure, so a caller that needs the cause must
 * check the parts itself.
 */
#include "sapi/sapi_packet.h"

#include "services/error.h"

namespace hv::sapi {

QString SapiPacket::text() const
{
    return QStringLiteral("SapiPacket(cmdId: 0x%1, payload: %2 bytes)")
        .arg(commandId, 2, 16, QLatin1Char('0'))
        .arg(payload.size());
}

std::uint16_t sapiCrc16(const char *data, qsizetype size)
{
    std::uint16_t crc = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<std::uint8_t>(data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            // Compared before the shift, which drops the top bit. For the byte 0x01, bit 0 differs
            // from the empty register and gives 0x8005; bit 1 is 0 but meets a top bit of 1,
            // giving 0x800f.
            const bool feedback = ((byte >> bit) & 1) != ((crc >> 15) & 1);
            crc = static_cast<std::uint16_t>(crc << 1);
            if (feedback)
                crc ^= 0x8005;
        }
    }
    return crc;
}

QByteArray encodeSapiPacket(const SapiPacket &packet)
{
    const qsizetype size = packet.payload.size();
    if (size > SapiPacket::kMaxPayload)
        throw hv::ArgumentError(QStringLiteral("Payload too long: %1 (max %2)").arg(size).arg(SapiPacket::kMaxPayload));
    QByteArray frame;
    frame.reserve(size + SapiPacket::kFrameOverhead);
    frame.append(SapiPacket::kStartChar);
    frame.append(static_cast<char>(packet.commandId));
    frame.append(static_cast<char>(size));
    // The sum wraps to one byte: id 10 with 250 payload bytes gives 260, stored as 4.
    frame.append(static_cast<char>((packet.commandId + size) & 0xff));
    frame.append(packet.payload);
    const std::uint16_t crc = sapiCrc16(frame.constData() + 1, frame.size() - 1);
    frame.append(static_cast<char>(crc & 0xff));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

std::optional<SapiPacket> decodeSapiFrame(const QByteArray &frame)
{
    // The minimum length also makes the header reads below valid.
    if (frame.size() < SapiPacket::kFrameOverhead || frame[0] != SapiPacket::kStartChar)
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(frame.constData());
    const int size = bytes[2];
    if (((bytes[1] + size) & 0xff) != bytes[3])
        return std::nullopt;
    // Must come before the CRC, whose last byte is at 5 + size. A size of 10 needs 16 bytes; bytes
    // beyond that are ignored.
    if (frame.size() < size + SapiPacket::kFrameOverhead)
        return std::nullopt;
    const std::uint16_t crc = sapiCrc16(frame.constData() + 1, 3 + size);
    const std::uint16_t received = static_cast<std::uint16_t>(bytes[4 + size] | (bytes[5 + size] << 8));
    if (crc != received)
        return std::nullopt;
    return SapiPacket{bytes[1], frame.mid(4, size)};
}

QString hexBytes(const char *data, qsizetype size)
{
    static const char digits[] = "0123456789abcdef";
    QString text;
    text.reserve(size * 3);
    for (qsizetype i = 0; i < size; ++i) {
        if (i > 0)
            text.append(QLatin1Char(' '));
        const auto byte = static_cast<std::uint8_t>(data[i]);
        text.append(QLatin1Char(digits[byte >> 4]));
        text.append(QLatin1Char(digits[byte & 0xf]));
    }
    return text;
}

} // namespace hv::sapi
