/*
 * Gives the current local time by applying a cached UTC offset to the system clock, and looks the
 * offset up again when the minute number changes.
 */
#include "services/log_clock.h"

namespace hv::services {

QDateTime LogClock::now()
{
    static qint64 cachedMinute = -1;
    static int offsetSeconds = 0;
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    const qint64 minute = msecs / 60000;
    // Tests for a different minute, not a later one, so a clock set back also refreshes the
    // offset.
    if (minute != cachedMinute) {
        offsetSeconds = QDateTime::fromMSecsSinceEpoch(msecs).offsetFromUtc();
        cachedMinute = minute;
    }
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offsetSeconds);
}

} // namespace hv::services
