#pragma once

#include "services/log_level.h"

#include <QString>
#include <exception>
#include <functional>

namespace hv::services {

// A named logger; every record goes to the process-wide LoggingService.
class Logger {
public:
    explicit Logger(QString name) : m_name(std::move(name)) {}

    const QString &name() const { return m_name; }

    void log(LogLevel level, const QString &message, const QString &error = {},
             const QString &stackTrace = {}) const;

    void finest(const QString &message) const { log(LogLevel::Finest, message); }
    void finer(const QString &message) const { log(LogLevel::Finer, message); }
    void fine(const QString &message) const { log(LogLevel::Fine, message); }
    void info(const QString &message) const { log(LogLevel::Info, message); }
    void warning(const QString &message, const QString &error = {}) const { log(LogLevel::Warning, message, error); }
    void severe(const QString &message, const QString &error = {}, const QString &stackTrace = {}) const
    {
        log(LogLevel::Severe, message, error, stackTrace);
    }

    // A record whose message is built only if something reads it (see
    // LoggingService::handleDeferred): for byte dumps on a protocol's hot path, which below the
    // file level are read only when a failure dumps the diagnostic buffer.
    void deferred(LogLevel level, std::function<QString()> message) const;

    // Whether a record of this level is kept anywhere; lets hot paths skip formatting
    // (for example raw bytes at FINEST).
    bool isLoggable(LogLevel level) const;

private:
    QString m_name;
};

// A logger's lines for one piece of work among several running at once (a product on a service
// bench): each message ends with " [{label}]", e.g. " [vlt /dev/ttyUSB0]". Without a label the
// lines are the logger's own, unchanged.
class LabelledLogger {
public:
    LabelledLogger(const Logger &logger, const QString &label) : m_logger(logger), m_label(label) {}

    void fine(const QString &message) const { m_logger.fine(labelled(message)); }
    void info(const QString &message) const { m_logger.info(labelled(message)); }
    void warning(const QString &message, const QString &error = {}) const { m_logger.warning(labelled(message), error); }
    void severe(const QString &message, const QString &error = {}, const QString &stackTrace = {}) const
    {
        m_logger.severe(labelled(message), error, stackTrace);
    }

private:
    QString labelled(const QString &message) const
    {
        return m_label.isEmpty() ? message : message + QStringLiteral(" [") + m_label + QLatin1Char(']');
    }

    const Logger &m_logger;
    const QString &m_label;
};

// The text of an exception as the user is shown it (a plain error's bare message).
QString errorText(const std::exception &e);
// The text form of an exception for logs and error reports: like errorText, with "Exception: "
// before a plain error's message, as typed errors carry their class name.
QString errorTextForm(const std::exception &e);

} // namespace hv::services
