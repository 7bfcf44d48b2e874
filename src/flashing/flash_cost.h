#pragma once

#include "registry/target_registration.h"

#include <QtGlobal>

#include <chrono>

namespace hv::flashing {

// What one flash of an image costs in time, as far as it can be known before it runs: the bytes
// that cross the serial line at the line's rate, and the prescribed waits of the flash.
struct FlashCost {
    qint64 lineBytes = 0;
    // Bytes per second at the flasher's line settings (start, 8 data bits, parity, stop).
    int bytesPerSecond = 0;
    std::chrono::milliseconds waits{0};
    // The image is written, then read back over the same line (the Basecam controller): the first
    // half of lineBytes is the write, the second the read-back.
    bool readBack = false;

    // How long the line takes for lineBytes, plus the waits.
    std::chrono::milliseconds duration() const;

    bool operator==(const FlashCost &) const = default;
};

// The cost of flashing `imageBytes` into the target with the flasher its registration names:
// SAPI modules at 921600 baud, the Basecam CAN modules at 256000 baud through the controller's
// link, the Basecam controller at 115200 baud with even parity (written and read back) after its
// 3 s restart into the bootloader.
FlashCost flashCost(const registry::TargetRegistration &target, qint64 imageBytes);

// The bytes a firmware file of `fileBytes` puts into an image: a ".hex" file's text holds about
// 16 data bytes per 44 characters of record; a ".bin" file is its image.
qint64 imageBytesOfFile(const QString &fileName, qint64 fileBytes);

} // namespace hv::flashing
