#pragma once

#include <QDateTime>

namespace hv::services {

// The local time of log records. The platform's local-time conversion checks the time-zone
// database on every call, which would dominate the cost of a record; the offset from UTC is
// therefore looked up once per minute (offsets only change on whole minutes).
class LogClock {
public:
    static QDateTime now();
};

} // namespace hv::services
