#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace hv::sapi {

// One SAPI (and Basecam serial protocol v2) packet: a command id and up to 250 payload bytes.
struct SapiPacket {
    static constexpr int kMaxPayload = 250;
    static constexpr char kStartChar = 0x24;
    // Start, command id, size, header checksum, CRC16.
    static constexpr int kFrameOverhead = 6;

    std::uint8_t commandId = 0;
    QByteArray payload;

    // "SapiPacket(cmdId: 0x09, payload: 1 bytes)"
    QString text() const;
    bool operator==(const SapiPacket &) const = default;
};

// CRC16 of the SimpleBGC serial protocol v2: polynomial 0x8005, initial 0, bits fed LSB first.
std::uint16_t sapiCrc16(const char *data, qsizetype size);

// The frame of a packet. Throws hv::ArgumentError "Payload too long: {n} (max 250)".
QByteArray encodeSapiPacket(const SapiPacket &packet);

// The packet framed at the start of `frame`, or none when the start char, header checksum,
// length or CRC16 is wrong.
std::optional<SapiPacket> decodeSapiFrame(const QByteArray &frame);

// Bytes as lowercase hex pairs separated by spaces, for logs.
QString hexBytes(const char *data, qsizetype size);
inline QString hexBytes(const QByteArray &bytes) { return hexBytes(bytes.constData(), bytes.size()); }

} // namespace hv::sapi
