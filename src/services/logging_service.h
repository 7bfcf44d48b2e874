#pragma once

#include "services/downloads_folder.h"
#include "services/log_cipher.h"
#include "services/log_record.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace hv::services {

// Where records at INFO and above go besides the file: the error-reporting client.
class ErrorReportSink {
public:
    virtual ~ErrorReportSink() = default;
    // level: "info", "warning" or "error".
    virtual void addBreadcrumb(const QString &message, const QString &category, const QString &level) = 0;
    virtual void captureException(const LogRecord &record) = 0;
};

// Receives every record of every logger and sends it to the in-memory list, the console,
// the encrypted log file, the diagnostic buffer and error reporting.
class LoggingService : public QObject {
    Q_OBJECT
public:
    static constexpr int kDiagnosticBufferLines = 200;
    static inline const QString kDumpBegin = QStringLiteral("--- BEGIN DIAGNOSTIC DUMP ---");
    static inline const QString kDumpEnd = QStringLiteral("--- END DIAGNOSTIC DUMP ---");

    static LoggingService &instance();

    // Creates the log folder, keeps the previous log as app.log.old, opens app.log and logs
    // the start-up summary. Throws hv::Error when the folder or the file cannot be had.
    void initialise();

    void handle(const LogRecord &record);
    bool isLoggable(LogLevel level) const;
    // A record whose message is built only when someone reads it: at once when it goes to the
    // record list, the console, the file or a listener; otherwise (a protocol's byte dump below
    // the file level) kept unbuilt in the diagnostic buffer and built if a failure dumps it.
    void handleDeferred(LogLevel level, const QString &logger, std::function<QString()> message);

    void setConsoleLevel(LogLevel level) { m_consoleLevel = level; }
    LogLevel consoleLevel() const { return m_consoleLevel; }
    void setConsoleEcho(bool on) { m_consoleEcho = on; }
    bool consoleEcho() const { return m_consoleEcho; }
    // The console echo goes to standard output, or to standard error when a command's standard
    // output is a machine-read document (--json) that a log line would break.
    void setConsoleEchoToStandardError(bool on) { m_consoleEchoToStandardError = on; }

    // The in-memory record list is for the desktop's developer window; the command line turns it off.
    void setKeepRecords(bool keep) { m_keepRecords = keep; }
    const std::vector<LogRecord> &records() const { return m_records; }
    // Every record rendered as its plain line, joined with "\n" (no final "\n").
    QString plainLogText() const;

    void setErrorReportSink(std::shared_ptr<ErrorReportSink> sink) { m_errorSink = std::move(sink); }

    // Internal mode exports this run's records as plain text instead of the encrypted file.
    void setPlainTextExport(bool on) { m_plainTextExport = on; }
    void setDownloadsFolder(std::shared_ptr<DownloadsFolder> folder) { m_downloads = std::move(folder); }

    // Writes this run's log to the Downloads folder and returns its path; throws StateError
    // when there is no Downloads folder or no log file.
    QString saveLog();
    // Decrypts an exported customer log into the Downloads folder and returns the output path;
    // throws when the file is missing or empty or any line is damaged (nothing is written then).
    QString decryptCustomerLog(const QString &path);

    QString logFilePath() const { return m_logFilePath; }
    const LogCipher &cipher() const { return m_cipher; }
    // Hands every line written so far to the operating system.
    void flush();

    // Closes the file and forgets all state; for tests that initialise more than once.
    void resetForTests();

signals:
    // The record stream.
    void recordLogged(const hv::services::LogRecord &record);

private:
    // Makes the private log folders and opens app.log in them; empty on success, else why not.
    QString openLogFile(const QString &support);
    LoggingService();
    void writeFileLine(const QString &line);
    void writeDiagnosticDump();

    LogLevel m_consoleLevel = LogLevel::Fine;
    LogLevel m_fileLevel = LogLevel::Fine;
    LogLevel m_errorReportingLevel = LogLevel::Info;
    bool m_consoleEcho = false;
    bool m_consoleEchoToStandardError = false;
    bool m_keepRecords = true;

    LogCipher m_cipher;
    QString m_logFolder;
    QString m_logFilePath;
    std::unique_ptr<QFile> m_file;
    std::vector<LogRecord> m_records;
    // A line of the diagnostic buffer: its text, or the record whose message is still to be built.
    struct DiagnosticLine {
        QString text;
        LogRecord pending;
        std::function<QString()> message;
        QString render() const;
    };
    void keepDiagnostic(DiagnosticLine line);
    std::deque<DiagnosticLine> m_diagnosticBuffer;
    std::shared_ptr<ErrorReportSink> m_errorSink;
    std::shared_ptr<DownloadsFolder> m_downloads = DownloadsFolder::system();
    bool m_plainTextExport = false;
    bool m_flushPending = false;
};

} // namespace hv::services
