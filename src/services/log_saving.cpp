/*
 * Runs the caller's save function and turns the path or the exception into a notice; the cause of
 * a failure goes to the log, and the user's text leaves it out.
 */
#include "services/log_saving.h"

namespace hv::services {

LogSaveNotice saveLogForUser(const std::function<QString()> &saveLog, const Logger &log, const QString &savedText)
{
    const QString failed = QStringLiteral("Failed to save log file.");
    if (!saveLog) {
        log.warning(failed, QStringLiteral("no log to save"));
        return {false, failed};
    }
    try {
        return {true, savedText.arg(saveLog())};
    } catch (const std::exception &e) {
        log.warning(failed, errorTextForm(e));
        return {false, failed};
    }
}

} // namespace hv::services
