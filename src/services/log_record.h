#pragma once

#include "services/log_level.h"

#include <QDateTime>
#include <QString>

namespace hv::services {

// One record of a named logger.
struct LogRecord {
    QDateTime time;
    LogLevel level = LogLevel::Info;
    QString logger;
    QString message;
    QString error;      // empty when the record carries no error
    QString stackTrace; // empty when there is none

    // "{HH:mm:ss.SSS} [{LEVEL}] {logger}: {message}"
    QString line() const;
};

} // namespace hv::services
