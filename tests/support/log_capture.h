#pragma once

#include "services/log_level.h"
#include "services/logging_service.h"

#include <QString>
#include <QStringList>

#include <cstddef>

namespace hv::testing {

// Log lines recorded since construction, as "LEVEL logger: message".
class LogCapture {
public:
    LogCapture() : m_start(services::LoggingService::instance().records().size()) {}
    QStringList lines(const QString &logger = {}) const
    {
        QStringList out;
        const auto &records = services::LoggingService::instance().records();
        for (std::size_t i = m_start; i < records.size(); ++i)
            if (logger.isEmpty() || records[i].logger == logger)
                out << services::levelName(records[i].level) + QLatin1Char(' ') + records[i].logger + QStringLiteral(": ")
                           + records[i].message;
        return out;
    }

private:
    std::size_t m_start;
};

} // namespace hv::testing
