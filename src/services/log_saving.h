#pragma once

#include "services/logger.h"

#include <QString>

#include <functional>

namespace hv::services {

// What the user is told after asking for the log: where it was saved, or that it could not be.
struct LogSaveNotice {
    bool saved = false;
    QString text; // "Log saved to {path}" (or the caller's own words) / "Failed to save log file."
};

// Saves the log with `saveLog` (it returns the saved file's path and throws when it cannot; an
// empty one cannot), logs a failure with its cause as a warning on `log`, and gives the notice.
// `savedText` has %1 for the path.
LogSaveNotice saveLogForUser(const std::function<QString()> &saveLog, const Logger &log,
                             const QString &savedText = QStringLiteral("Log saved to %1"));

} // namespace hv::services
