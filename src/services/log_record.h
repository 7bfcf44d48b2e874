#pragma once

#include "services/log_level.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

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
    // The record as every rendering shows it (file, console, diagnostic buffer, plain-text
    // export): line(), then "Error: {error}" when the record carries an error.
    QStringList lines() const;
};

} // namespace hv::services
