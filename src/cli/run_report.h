#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace hv::cli {

// One product run of a service bench, as the report file keeps it: one JSON object per line.
struct RunRecord {
    // One module of the product: what it reported before the run and after it.
    struct Module {
        QString id;   // the project id's name, e.g. "VLT_GCU_ID"
        QString name; // e.g. "Gimbal Control Unit"
        std::optional<QString> before;
        std::optional<QString> after;
        // Whether the run flashed it and how that ended: "done", "failed", "aborted", "disconnected", or none.
        std::optional<QString> flash;
    };

    QDateTime started;
    QString product;     // the product's key, e.g. "vlt"
    QString productName; // "VORAN LT Gimbal"
    QString primaryPort;
    QStringList ports;
    QString release; // the package key; empty when none was chosen
    QList<Module> modules;
    // "updated", "upToDate", "failed", "aborted" or "skipped".
    QString result;
    int exitCode = 0;
    // Why the run did not succeed, in plain words; empty when it did.
    QString detail;
    qint64 durationMs = 0;

    // The record as one line of JSON with its "\n" (UTF-8): keys in the order above, the time in
    // UTC to the millisecond, texts from devices and servers escaped as JSON escapes them.
    QByteArray toJsonLine() const;
};

// Appends records to the report file named with --report. Each record is one write of one whole
// line to the file opened for appending, so lines from several products (or several processes)
// never interleave. The file is created readable by the user alone (0600), is never reached
// through a symbolic link and must be a regular file. A record that cannot be written is not
// retried: append() says why, and the bench goes on.
class RunReportFile {
public:
    explicit RunReportFile(QString path) : m_path(std::move(path)) {}

    const QString &path() const { return m_path; }
    // Checks that the file can be opened for appending (it is created when missing); none when it can.
    std::optional<QString> check() const;
    // Writes the record; none on success, else why not ("cannot write the report file {path}: {reason}").
    std::optional<QString> append(const RunRecord &record) const;

private:
    std::optional<QString> write(const QByteArray &line) const;

    QString m_path;
};

} // namespace hv::cli
