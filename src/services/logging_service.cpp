#include "services/logging_service.h"

#include "halvorine/build_settings.h"
#include "services/console_output.h"
#include "services/error.h"
#include "services/log_clock.h"
#include "services/log_exporter.h"
#include "services/logger_names.h"
#include "services/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <cstdio>
#include <unistd.h>
#endif


namespace hv::services {

LoggingService &LoggingService::instance()
{
    static LoggingService service;
    return service;
}

LoggingService::LoggingService() : m_cipher(QByteArray(build::kLogKey)) {}

void LoggingService::initialise()
{
    m_consoleLevel = LogLevel::Fine;
    m_fileLevel = LogLevel::Fine;
    m_errorReportingLevel = LogLevel::Info;

    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (support.isEmpty())
        throw Error(QStringLiteral("Unable to get application support directory"));
    m_logFolder = support + QStringLiteral("/logs");
    m_logFilePath = m_logFolder + QStringLiteral("/app.log");
    // Logs tell which products a user owns and what failed: the user's eyes only. A log folder
    // that is a link, another user's or open to others' writes is not used: the run goes on
    // without a log file and says so once.
    if (const QString problem = openLogFile(support); !problem.isEmpty()) {
        ConsoleOutput::instance().printErr(QStringLiteral("Warning: no log file is kept for this run: %1").arg(problem));
        return;
    }

    const bool debug = build::kDebugBuild;
    logger(LoggerName::loggingService)
        .info(QStringList{
                  QStringLiteral("Logging initialized"),
                  QStringLiteral("  >Path: %1").arg(m_logFilePath),
                  QStringLiteral("  >Run Mode - Debug: %1, Release: %2, Profile: false")
                      .arg(debug ? QStringLiteral("true") : QStringLiteral("false"),
                           debug ? QStringLiteral("false") : QStringLiteral("true")),
                  QStringLiteral("  >Encrypted: true"),
                  QStringLiteral("  >Log levels - Console: %1, File: %2, Sentry: %3")
                      .arg(levelName(m_consoleLevel), levelName(m_fileLevel), levelName(m_errorReportingLevel)),
              }
                  .join(QLatin1Char('\n')));
    flush();
}

QString LoggingService::openLogFile(const QString &support)
{
    QString problem = makePrivateFolderChecked(support);
    if (problem.isEmpty())
        problem = makePrivateFolderChecked(m_logFolder);
    if (!problem.isEmpty())
        return problem;
    const QString oldPath = m_logFolder + QStringLiteral("/app.log.old");
    // Whatever sits at app.log (the last run's log, or a link or FIFO someone left) is moved
    // aside, never opened; a failure here only means the old run is overwritten.
    auto file = std::make_unique<QFile>(m_logFilePath);
#ifndef Q_OS_WIN
    // rename() moves a link or a FIFO itself, never what it names.
    if (::rename(QFile::encodeName(m_logFilePath).constData(), QFile::encodeName(oldPath).constData()) == 0)
        makePrivateFile(oldPath);
    const int handle = openPrivateFile(m_logFilePath, true, &problem);
    if (handle < 0)
        return problem;
    if (!file->open(handle, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        return QStringLiteral("Unable to open log file %1: %2").arg(m_logFilePath, file->errorString());
    }
#else
    if (QFile::exists(m_logFilePath)) {
        QFile::remove(oldPath);
        QFile::rename(m_logFilePath, oldPath);
    }
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("Unable to open log file %1: %2").arg(m_logFilePath, file->errorString());
#endif
    m_file = std::move(file);
    return {};
}

bool LoggingService::isLoggable(LogLevel level) const
{
    // Every record at least reaches the diagnostic buffer, except when nothing would keep it.
    return m_keepRecords || m_file || (m_consoleEcho && levelValue(level) >= levelValue(m_consoleLevel));
}

void LoggingService::handle(const LogRecord &record)
{
    const QStringList lines = record.lines();
    if (m_keepRecords)
        m_records.push_back(record);
    emit recordLogged(record);

    const int value = levelValue(record.level);
    if (m_consoleEcho && value >= levelValue(m_consoleLevel)) {
        if (m_consoleEchoToStandardError)
            ConsoleOutput::instance().printErr(lines.join(QLatin1Char('\n')));
        else
            ConsoleOutput::instance().printOut(lines.join(QLatin1Char('\n')));
    }

    if (value < levelValue(m_fileLevel)) {
        for (const QString &line : lines)
            keepDiagnostic(DiagnosticLine{line, {}, {}});
        return;
    }

    // The record's own line, then the lines that led up to a failure, then its error line.
    writeFileLine(lines.first());
    if (value >= levelValue(LogLevel::Severe))
        writeDiagnosticDump();
    for (qsizetype i = 1; i < lines.size(); ++i)
        writeFileLine(lines[i]);
    if (value >= levelValue(LogLevel::Warning))
        flush();

    if (!m_errorSink || value < levelValue(m_errorReportingLevel))
        return;
    const QString crumbLevel = value >= levelValue(LogLevel::Severe)    ? QStringLiteral("error")
                               : value < levelValue(LogLevel::Warning) ? QStringLiteral("info")
                                                                       : QStringLiteral("warning");
    m_errorSink->addBreadcrumb(record.message, record.logger, crumbLevel);
    if (value >= levelValue(LogLevel::Severe))
        m_errorSink->captureException(record);
}

void LoggingService::handleDeferred(LogLevel level, const QString &logger, std::function<QString()> message)
{
    const int value = levelValue(level);
    const bool seenNow = m_keepRecords || (m_consoleEcho && value >= levelValue(m_consoleLevel))
                         || value >= levelValue(m_fileLevel) || isSignalConnected(QMetaMethod::fromSignal(&LoggingService::recordLogged));
    if (seenNow) {
        handle(LogRecord{LogClock::now(), level, logger, message(), {}, {}});
        return;
    }
    if (!m_file)
        return; // nothing would ever dump the buffer
    keepDiagnostic(DiagnosticLine{{}, LogRecord{LogClock::now(), level, logger, {}, {}, {}}, std::move(message)});
}

void LoggingService::keepDiagnostic(DiagnosticLine line)
{
    m_diagnosticBuffer.push_back(std::move(line));
    while (m_diagnosticBuffer.size() > size_t(kDiagnosticBufferLines))
        m_diagnosticBuffer.pop_front();
}

QString LoggingService::DiagnosticLine::render() const
{
    if (!message)
        return text;
    LogRecord record = pending;
    record.message = message();
    return record.line();
}

void LoggingService::writeFileLine(const QString &line)
{
    if (!m_file)
        return;
    QByteArray data = m_cipher.encryptLine(line);
    data.append('\n');
    m_file->write(data); // a failed write is ignored; later lines are still attempted
    // Lines reach the disk when the event loop next runs (one write for a burst of records),
    // at once for warnings and worse, and whenever the writer's buffer fills.
    if (!m_flushPending) {
        m_flushPending = true;
        QMetaObject::invokeMethod(this, &LoggingService::flush, Qt::QueuedConnection);
    }
}

void LoggingService::writeDiagnosticDump()
{
    if (m_diagnosticBuffer.empty())
        return;
    writeFileLine(kDumpBegin);
    for (const DiagnosticLine &line : m_diagnosticBuffer)
        writeFileLine(line.render());
    writeFileLine(kDumpEnd);
    m_diagnosticBuffer.clear();
}

QString LoggingService::plainLogText() const
{
    QStringList lines;
    lines.reserve(qsizetype(m_records.size()));
    for (const LogRecord &r : m_records)
        lines << r.lines();
    return lines.join(QLatin1Char('\n'));
}

QString LoggingService::saveLog()
{
    const LogExporter exporter(m_downloads);
    const QDateTime now = QDateTime::currentDateTime();
    if (m_plainTextExport)
        return exporter.savePlainText(plainLogText(), now);
    flush();
    return exporter.saveCopy(m_logFilePath, now);
}

QString LoggingService::decryptCustomerLog(const QString &path)
{
    return LogExporter(m_downloads).decrypt(path, m_cipher);
}

void LoggingService::flush()
{
    m_flushPending = false;
    if (m_file)
        m_file->flush();
}

void LoggingService::resetForTests()
{
    m_file.reset();
    m_records.clear();
    m_diagnosticBuffer.clear();
    m_errorSink.reset();
    m_logFilePath.clear();
    m_logFolder.clear();
    m_consoleEcho = false;
    m_consoleEchoToStandardError = false;
    m_keepRecords = true;
    m_plainTextExport = false;
    m_downloads = DownloadsFolder::system();
    m_consoleLevel = LogLevel::Fine;
    m_fileLevel = LogLevel::Fine;
    m_errorReportingLevel = LogLevel::Info;
}

} // namespace hv::services
