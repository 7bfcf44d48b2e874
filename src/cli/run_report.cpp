/*
 * Turns the record of one product run into a line of JSON and adds it to the report file. Checking
 * the file and appending to it share one path through write(): a check passes an empty line, which
 * opens and examines the file but adds nothing. No handle is kept between calls, only the path.
 * Failures come back as text and not as exceptions, with none meaning success.
 */
#include "cli/run_report.h"

#include <nlohmann/json.hpp>

#include <QFile>

#ifdef Q_OS_WIN
#include "cli/report_line_win.h"
#else
#include "services/private_files.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hv::cli {

namespace {

nlohmann::ordered_json text(const QString &value) { return value.toStdString(); }

// No value becomes null, while an empty text stays "", so readers can tell the two apart.
nlohmann::ordered_json optionalText(const std::optional<QString> &value)
{
    return value ? nlohmann::ordered_json(value->toStdString()) : nlohmann::ordered_json(nullptr);
}

} // namespace

QByteArray RunRecord::toJsonLine() const
{
    // Keeps keys in insertion order, so the order of the statements below is the order in the
    // file.
    nlohmann::ordered_json object;
    object["time"] = text(started.toUTC().toString(Qt::ISODateWithMs));
    object["product"] = text(product);
    object["productName"] = text(productName);
    object["primaryPort"] = text(primaryPort);
    // Explicitly an array, so a run without ports gives [] and not null.
    nlohmann::ordered_json portList = nlohmann::ordered_json::array();
    for (const QString &port : ports)
        portList.push_back(text(port));
    object["ports"] = portList;
    object["release"] = release.isEmpty() ? nlohmann::ordered_json(nullptr) : text(release);
    nlohmann::ordered_json moduleList = nlohmann::ordered_json::array();
    for (const Module &module : modules) {
        nlohmann::ordered_json entry;
        entry["id"] = text(module.id);
        entry["name"] = text(module.name);
        entry["before"] = optionalText(module.before);
        entry["after"] = optionalText(module.after);
        entry["flash"] = optionalText(module.flash);
        moduleList.push_back(std::move(entry));
    }
    object["modules"] = moduleList;
    object["result"] = text(result);
    object["exitCode"] = exitCode;
    object["detail"] = detail.isEmpty() ? nlohmann::ordered_json(nullptr) : text(detail);
    object["durationMs"] = durationMs;
    // Invalid UTF-8 from a device becomes U+FFFD rather than ending the bench with an exception.
    std::string line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The only line break in the record: dump() with indent -1 adds none, and those inside texts
    // are escaped.
    line += '\n';
    return QByteArray::fromStdString(line);
}

// A missing file is created by this and stays behind empty.
std::optional<QString> RunReportFile::check() const { return write(QByteArray()); }

std::optional<QString> RunReportFile::append(const RunRecord &record) const { return write(record.toJsonLine()); }

std::optional<QString> RunReportFile::write(const QByteArray &line) const
{
    // Path and reason go into one arg() call, so a "%2" in the path is left as it stands.
    const auto failed = [this](const QString &reason) {
        return std::optional<QString>(QStringLiteral("cannot write the report file %1: %2").arg(m_path, reason));
    };
#ifdef Q_OS_WIN
    const std::wstring error = appendReportLine(m_path.toStdWString(), std::string(line.constData(), std::size_t(line.size())));
    if (!error.empty())
        return failed(QString::fromStdWString(error));
    return std::nullopt;
#else
    // The folder must be the user's and not a link, as for the tool's own files; a shared folder
    // like /tmp will do when its sticky bit keeps others from replacing the file.
    if (const QString problem = services::folderProblem(QFileInfo(m_path).absolutePath(), true); !problem.isEmpty())
        return failed(problem);
    const QByteArray name = QFile::encodeName(m_path);
    // Opened afresh for every record: a file moved away (rotated) is simply started again.
    const int handle = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    // O_NONBLOCK matters for a FIFO that nobody reads: open() fails at once instead of hanging the
    // bench.
    if (handle < 0) {
        // Saved first, because building the message could change errno.
        const int error = errno;
        // With O_NOFOLLOW, open() reports a link as the last part of the path this way.
        if (error == ELOOP)
            return failed(QStringLiteral("it is a symbolic link"));
        return failed(QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat status {};
    std::optional<QString> result;
    // Examines the open handle and not the path, so the answers hold for the very file that is
    // written.
    if (::fstat(handle, &status) != 0) {
        result = failed(QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!S_ISREG(status.st_mode)) {
        result = failed(QStringLiteral("it is not a regular file"));
    } else if (status.st_uid != ::geteuid()) {
        result = failed(QStringLiteral("it belongs to another user"));
    } else if ((status.st_mode & 0777) != 0600 && ::fchmod(handle, 0600) != 0) {
        // Reached only when the mode could not be corrected. A file found with 0644 is set to 0600
        // and goes on to the write; the mode given to open() counts only for a new file.
        result = failed(QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!line.isEmpty()) {
        // One write of the whole line; O_APPEND puts it at the end as one piece.
        ssize_t n;
        // An interrupted write that returns -1 has written nothing, so repeating it cannot double
        // the line.
        do {
            n = ::write(handle, line.constData(), std::size_t(line.size()));
        } while (n < 0 && errno == EINTR);
        // After a short write the rest is not sent on its own, since another process's line could
        // already stand in between.
        if (n < 0)
            result = failed(QString::fromLocal8Bit(std::strerror(errno)));
        else if (n != line.size())
            result = failed(QStringLiteral("only %1 of %2 bytes were written").arg(n).arg(line.size()));
    }
    ::close(handle);
    return result;
#endif
}

} // namespace hv::cli
