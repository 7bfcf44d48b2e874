/*
 * Builds the payloads of the segment write, activate and abort commands and reads the status out
 * of a module's answer. The builders check nothing, so the caller must pass consistent lengths and
 * offsets.
 */
#include "flashing/dl_commands.h"

#include "flashing/flash_errors.h"

#include <QtEndian>

namespace hv::flashing {

QByteArray segmentWritePayload(std::uint32_t sectorLength, std::uint32_t offset, std::uint32_t sectorIndex,
                               std::uint8_t target, const char *data, std::uint16_t length)
{
    // The buffer starts uninitialized, so each header byte has to be set below, the zero at byte
    // 13 included. With 256 data bytes the payload is 272 bytes long.
    QByteArray payload(kSegmentWriteHeaderSize + length, Qt::Uninitialized);
    char *out = payload.data();
    qToLittleEndian<quint32>(sectorLength, out);
    qToLittleEndian<quint32>(offset, out + 4);
    qToLittleEndian<quint32>(sectorIndex, out + 8);
    out[12] = static_cast<char>(target);
    out[13] = 0;
    qToLittleEndian<quint16>(length, out + 14);
    // Reads exactly length bytes, so data must point to at least that many.
    std::copy(data, data + length, out + kSegmentWriteHeaderSize);
    return payload;
}

QByteArray activatePayload(std::uint32_t imageLength, std::uint8_t target)
{
    QByteArray payload(5, Qt::Uninitialized);
    qToLittleEndian<quint32>(imageLength, payload.data());
    payload[4] = static_cast<char>(target);
    return payload;
}

QByteArray abortPayload(std::uint8_t target)
{
    return QByteArray(1, static_cast<char>(target));
}

sapi::DlStatus dlResponseStatus(const sapi::SapiPacket &packet)
{
    // Checked before decoding, so that an empty or one-byte answer raises an error quoting its
    // bytes.
    if (packet.payload.size() < 2)
        throw FlashProtocolError(QStringLiteral("DL response of %1 byte(s) carries no status byte (payload: %2)")
                                     .arg(packet.payload.size())
                                     .arg(packet.payload.isEmpty() ? QStringLiteral("empty") : sapi::hexBytes(packet.payload)));
    return sapi::DownloadResponse::decode(packet.payload).status();
}

} // namespace hv::flashing
