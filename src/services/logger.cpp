#include "services/logger.h"

#include "services/log_clock.h"
#include "services/logging_service.h"

namespace hv::services {

void Logger::log(LogLevel level, const QString &message, const QString &error, const QString &stackTrace) const
{
    LoggingService::instance().handle(
        LogRecord{LogClock::now(), level, m_name, message, error, stackTrace});
}

bool Logger::isLoggable(LogLevel level) const
{
    return LoggingService::instance().isLoggable(level);
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace hv::services
