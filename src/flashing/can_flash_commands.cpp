/*
 * Packs the payloads of the CAN flash commands and computes their checksum. Start and finish share
 * one five-byte layout, while a write puts a ten-byte header ahead of its data and checks the
 * data's size first.
 */
#include "flashing/can_flash_commands.h"

#include "services/error.h"

#include <QtEndian>
#include <zlib.h>

namespace hv::flashing {

std::uint32_t canFlashCrc32(const QByteArray &bytes)
{
    return static_cast<std::uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

namespace {

QByteArray deviceAndWord(std::uint8_t device, std::uint32_t word)
{
    QByteArray payload(5, '\0');
    payload[0] = static_cast<char>(device);
    qToLittleEndian<quint32>(word, payload.data() + 1);
    return payload;
}

} // namespace

QByteArray canFlashStartPayload(std::uint8_t device, std::uint32_t imageLength)
{
    return deviceAndWord(device, imageLength);
}

QByteArray canFlashFinishPayload(std::uint8_t device, std::uint32_t imageCrc)
{
    return deviceAndWord(device, imageCrc);
}

QByteArray canFlashWritePayload(std::uint8_t device, std::uint8_t sequence, std::uint32_t offset, const QByteArray &data)
{
    if (data.size() < 4 || data.size() > 128)
        throw hv::ArgumentError(QStringLiteral("CMD_MODULE_FLASH_WRITE data must be between 4 and 128 bytes. Len: %1").arg(data.size()));
    // Reached only for sizes 4 to 128: 128 passes, while 126 is in range but leaves a remainder of
    // 2 and throws.
    if (data.size() % 4 != 0)
        throw hv::ArgumentError(QStringLiteral("CMD_MODULE_FLASH_WRITE data must be a multiple of 4 bytes. Len: %1").arg(data.size()));
    QByteArray payload(10, '\0');
    payload[0] = static_cast<char>(device);
    payload[1] = static_cast<char>(sequence);
    qToLittleEndian<quint32>(offset, payload.data() + 2);
    // This checksum covers the one chunk, not the header or the whole image. It fills bytes 6 to
    // 9, so the data starts at byte 10.
    qToLittleEndian<quint32>(canFlashCrc32(data), payload.data() + 6);
    return payload + data;
}

} // namespace hv::flashing
