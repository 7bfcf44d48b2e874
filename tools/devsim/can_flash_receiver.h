#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace hv::devsim {

// The controller's side of a CAN module flash: FLASH_START (device, length), numbered
// FLASH_WRITE blocks each with its own CRC-32, FLASH_FINISH with the CRC-32 of the whole image.
// Checks every field; a refused command names why. No I/O.
class CanFlashReceiver {
public:
    struct Result {
        bool accepted = false;
        QString detail;                  // for the record: what was checked, or why it was refused
        std::optional<QByteArray> image; // set by a FLASH_FINISH whose CRC matched
        int device = 0;
    };

    // `knownDevice`: whether a module with that device id sits on the bus.
    explicit CanFlashReceiver(std::function<bool(int device)> knownDevice) : m_knownDevice(std::move(knownDevice)) {}

    Result start(const QByteArray &payload);
    Result write(const QByteArray &payload);
    Result finish(const QByteArray &payload);

    // CRC-32 (ISO-HDLC: reflected 0xEDB88320, start and final complement), bit by bit.
    static std::uint32_t crc32(const QByteArray &bytes);

private:
    std::function<bool(int)> m_knownDevice;
    bool m_active = false;
    int m_device = 0;
    std::uint32_t m_length = 0;
    int m_blocks = 0;
    QByteArray m_data;
};

} // namespace hv::devsim
