/*
 * Estimates how long a flash occupies the serial line. The target's flasher kind picks the byte
 * count and line settings, and the duration is then line time plus fixed waits.
 */
#include "flashing/flash_cost.h"

#include "flashing/basecam_mcu_flasher.h"
#include "serial/line_settings.h"

#include <QString>

namespace hv::flashing {

namespace {
// A start bit, 8 data bits, the parity bit if any and a stop bit per byte.
int bytesPerSecond(const serial::LineSettings &line)
{
    // At 115200 baud with parity a byte takes 11 bits, which gives 10472 bytes per second after
    // integer division.
    const int bits = 10 + (line.parity == serial::Parity::none ? 0 : 1);
    return line.baudRate / bits;
}
} // namespace

std::chrono::milliseconds FlashCost::duration() const
{
    // A rate of zero, as in a default cost, counts as no line time instead of dividing by zero.
    // Multiplying first keeps the milliseconds: 5236 bytes at 10472 per second give 500.
    const qint64 lineMs = bytesPerSecond > 0 ? lineBytes * 1000 / bytesPerSecond : 0;
    return std::chrono::milliseconds(lineMs) + waits;
}

FlashCost flashCost(const registry::TargetRegistration &target, qint64 imageBytes)
{
    FlashCost cost;
    switch (target.flasher) {
    case registry::FlasherKind::sapi:
        cost.lineBytes = imageBytes;
        cost.bytesPerSecond = bytesPerSecond(serial::LineSettings::halvorine());
        break;
    case registry::FlasherKind::basecamCan:
        cost.lineBytes = imageBytes;
        cost.bytesPerSecond = bytesPerSecond(serial::LineSettings::basecam());
        break;
    case registry::FlasherKind::basecamMcu:
        cost.lineBytes = 2 * imageBytes;
        cost.bytesPerSecond = bytesPerSecond(serial::LineSettings::dfu());
        cost.waits = BasecamMcuServices{}.afterBootCommand;
        cost.readBack = true;
        break;
    }
    return cost;
}

qint64 imageBytesOfFile(const QString &fileName, qint64 fileBytes)
{
    // 44000 characters of hex text count as 16000 image bytes.
    if (fileName.endsWith(QLatin1String(".hex"), Qt::CaseInsensitive))
        return fileBytes * 16 / 44;
    return fileBytes;
}

} // namespace hv::flashing
