#include "services/log_exporter.h"

#include "services/error.h"
#include "services/logger_names.h"
#include "services/private_files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace hv::services {

namespace {
const Logger &log()
{
    return logger(LoggerName::loggingService);
}

void writeWhole(const QString &path, const QByteArray &bytes)
{
    // QSaveFile only replaces the target once every byte is on disk.
    // An exported log is readable by its user alone, like the log itself.
    // The target is never written through a link (QSaveFile would write the file it names) nor
    // into a FIFO, and never replaces another user's file.
    if (const QString problem = existingFileProblem(path); !problem.isEmpty())
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, problem));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !makePrivate(file) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}
} // namespace

LogExporter::LogExporter(std::shared_ptr<DownloadsFolder> downloads) : m_downloads(std::move(downloads)) {}

QString LogExporter::exportFileName(const QDateTime &localTime)
{
    return QStringLiteral("hv-upd-") + localTime.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".log");
}

QString LogExporter::downloadsFolder() const
{
    const auto folder = m_downloads ? m_downloads->path() : std::nullopt;
    if (!folder)
        throw StateError(QStringLiteral("Could not locate Downloads folder."));
    return *folder;
}

QString LogExporter::savePlainText(const QString &text, const QDateTime &now) const
{
    const QString target = downloadsFolder() + QLatin1Char('/') + exportFileName(now);
    writeWhole(target, text.toUtf8());
    return target;
}

QString LogExporter::saveCopy(const QString &logFilePath, const QDateTime &now) const
{
    const QString folder = downloadsFolder();
    QFile source(logFilePath);
    if (logFilePath.isEmpty() || !source.exists())
        throw StateError(QStringLiteral("Log file not found."));
    if (const QString problem = existingFileProblem(logFilePath); !problem.isEmpty())
        throw Error(QStringLiteral("Cannot read %1: %2").arg(logFilePath, problem));
    if (!source.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read %1: %2").arg(logFilePath, source.errorString()));
    const QString target = folder + QLatin1Char('/') + exportFileName(now);
    writeWhole(target, source.readAll());
    return target;
}

QString LogExporter::decrypt(const QString &encryptedPath, const LogCipher &cipher) const
{
    const QString folder = downloadsFolder();
    const QFileInfo info(encryptedPath);
    QFile input(encryptedPath);
    if (!input.exists())
        throw StateError(QStringLiteral("Selected log file not found."));
    log().info(QStringLiteral("Loading %1").arg(info.fileName()));
    // The user picked it, through a link or not; but a FIFO or a device would hold the read forever.
    if (!info.isFile())
        throw Error(QStringLiteral("Cannot read %1: it is not a regular file").arg(info.fileName()));
    if (!input.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read %1: %2").arg(info.fileName(), input.errorString()));
    QList<QByteArray> lines = input.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the terminator of the last line opens no line of its own
    log().info(QStringLiteral("Decrypting..."));
    if (lines.isEmpty())
        throw StateError(QStringLiteral("Selected log file is empty."));

    QStringList plain;
    plain.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty()) {
            plain << QString();
            continue;
        }
        try {
            plain << cipher.decryptLine(line);
        } catch (const Error &e) {
            throw Error(QStringLiteral("Line %1 of %2 cannot be decrypted: %3").arg(i + 1).arg(info.fileName(), e.text()));
        }
    }

    const QString suffix = info.suffix().isEmpty() ? QStringLiteral("txt") : info.suffix();
    const QString outputName = info.completeBaseName() + QStringLiteral("_DECRYPTED.") + suffix;
    const QString output = folder + QLatin1Char('/') + outputName;
    writeWhole(output, (plain.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    log().info(QStringLiteral("Success. Saved to %1").arg(outputName));
    return output;
}

} // namespace hv::services
