#include "services/log_record.h"

namespace hv::services {

QString LogRecord::line() const
{
    return time.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral(" [") + levelName(level) +
           QStringLiteral("] ") + logger + QStringLiteral(": ") + message;
}

} // namespace hv::services
