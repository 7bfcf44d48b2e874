/*
 * Passes records on to the one LoggingService and keeps the table of named loggers. A Logger holds
 * nothing but its name, so the service decides which levels are kept. log() stamps the time before
 * handing the record over, while deferred() passes on only the level, the name and the function
 * that builds the message.
 */
#include "services/logger.h"

#include "services/error.h"
#include "services/log_clock.h"
#include "services/logging_service.h"
#include "services/logger_names.h"

#include <QHash>
#include <memory>

namespace hv::services {

void Logger::log(LogLevel level, const QString &message, const QString &error, const QString &stackTrace) const
{
    LoggingService::instance().handle(
        LogRecord{LogClock::now(), level, m_name, message, error, stackTrace});
}

void Logger::deferred(LogLevel level, std::function<QString()> message) const
{
    LoggingService::instance().handleDeferred(level, m_name, std::move(message));
}

bool Logger::isLoggable(LogLevel level) const
{
    return LoggingService::instance().isLoggable(level);
}

const Logger &logger(QLatin1StringView name)
{
    // Loggers live until exit, so a reference handed out once stays valid.
    static QHash<QString, std::shared_ptr<const Logger>> loggers;
    const QString key(name);
    auto found = loggers.constFind(key);
    // The hash may move its entries as it grows, so it stores pointers and the Logger itself stays
    // in place.
    if (found == loggers.constEnd())
        found = loggers.insert(key, std::make_shared<const Logger>(key));
    return **found;
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

QString errorTextForm(const std::exception &e)
{
    // Only Error has textForm(); other exceptions fall back to the plain what() text.
    if (const auto *error = dynamic_cast<const Error *>(&e))
        return error->textForm();
    return QString::fromUtf8(e.what());
}

} // namespace hv::services
