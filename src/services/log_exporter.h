#pragma once

#include "services/downloads_folder.h"
#include "services/log_cipher.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace hv::services {

// Writes logs to the Downloads folder: this run's log for support, and a customer's
// encrypted log decrypted back to text.
class LogExporter {
public:
    explicit LogExporter(std::shared_ptr<DownloadsFolder> downloads);

    // "hv-upd-2025-03-27_14-05-09.log"
    static QString exportFileName(const QDateTime &localTime);

    // The text as the exported log; returns its path. Throws StateError without a Downloads folder.
    QString savePlainText(const QString &text, const QDateTime &now) const;
    // A byte copy of the log file as the exported log; returns its path. Throws StateError
    // without a Downloads folder or when the file does not exist.
    QString saveCopy(const QString &logFilePath, const QDateTime &now) const;

    // Decrypts an encrypted log line by line into "<name>_DECRYPTED<.ext>" in the Downloads
    // folder and returns its path. All lines are decrypted before anything is written, so a
    // damaged line leaves no output file behind (throws hv::Error naming the line).
    QString decrypt(const QString &encryptedPath, const LogCipher &cipher) const;

private:
    QString downloadsFolder() const;
    std::shared_ptr<DownloadsFolder> m_downloads;
};

} // namespace hv::services
