#pragma once

#include <QByteArray>

#include <cstdint>

// Payloads of the Basecam CAN flash commands (little-endian fields). Grouped: three small codecs.
namespace hv::flashing {

// CRC-32 of ISO-HDLC (zlib's crc32).
std::uint32_t canFlashCrc32(const QByteArray &bytes);

// FLASH_START: u8 device id, u32 image length.
QByteArray canFlashStartPayload(std::uint8_t device, std::uint32_t imageLength);

// FLASH_WRITE: u8 device id, u8 sequence, u32 offset, u32 CRC-32 of the data, the data.
// Throws hv::ArgumentError for data of fewer than 4 or more than 128 bytes, or not a multiple of 4.
QByteArray canFlashWritePayload(std::uint8_t device, std::uint8_t sequence, std::uint32_t offset, const QByteArray &data);

// FLASH_FINISH: u8 device id, u32 CRC-32 of the whole image.
QByteArray canFlashFinishPayload(std::uint8_t device, std::uint32_t imageCrc);

} // namespace hv::flashing
