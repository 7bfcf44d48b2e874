#pragma once

#include "services/log_level.h"
#include "services/logging_service.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace hv::testing {

// Log records made since construction (or the last restart()).
class LogCapture {
public:
    LogCapture() : m_start(records().size()) {}
    // As "LEVEL logger: message", of one logger or of all.
    QStringList lines(const QString &logger = {}) const
    {
        QStringList out;
        for (std::size_t i = m_start; i < records().size(); ++i)
            if (logger.isEmpty() || records()[i].logger == logger)
                out << services::levelName(records()[i].level) + QLatin1Char(' ') + records()[i].logger + QStringLiteral(": ")
                           + records()[i].message;
        return out;
    }
    // Of one logger, as "LEVEL message".
    QStringList messages(const QString &logger) const
    {
        QStringList out;
        for (std::size_t i = m_start; i < records().size(); ++i)
            if (records()[i].logger == logger)
                out << services::levelName(records()[i].level) + QLatin1Char(' ') + records()[i].message;
        return out;
    }
    // Forgets what was recorded so far.
    void restart() { m_start = records().size(); }

private:
    static const std::vector<services::LogRecord> &records() { return services::LoggingService::instance().records(); }
    std::size_t m_start;
};

} // namespace hv::testing
