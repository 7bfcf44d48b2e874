#pragma once

#include "sapi/download_response.h"
#include "sapi/sapi_packet.h"

#include <QByteArray>

#include <cstdint>

// The download commands of a SAPI module as payload builders, and the reading of its answers.
// All multi-byte fields are little-endian.
namespace hv::flashing {

// u32 sector length, u32 offset within the sector, u32 sector index, u8 target, u8 0, u16 data
// length: the fields ahead of a segment write's data.
inline constexpr int kSegmentWriteHeaderSize = 16;

// The segment write header, then the data: kSegmentWriteHeaderSize + length bytes.
QByteArray segmentWritePayload(std::uint32_t sectorLength, std::uint32_t offset, std::uint32_t sectorIndex,
                               std::uint8_t target, const char *data, std::uint16_t length);

// u32 image length (unpadded), u8 target.
QByteArray activatePayload(std::uint32_t imageLength, std::uint8_t target);

// u8 target.
QByteArray abortPayload(std::uint8_t target);

// The status of a DL response packet (command 0x04). A code outside the DlStatus table reads as
// rxOk, as modules and peers expect; a payload too short to carry the status byte throws
// FlashProtocolError.
sapi::DlStatus dlResponseStatus(const sapi::SapiPacket &packet);

} // namespace hv::flashing
