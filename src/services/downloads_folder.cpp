/*
 * Asks the platform for the Downloads path and makes sure the directory exists before handing it
 * out.
 */
#include "services/downloads_folder.h"

#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include "services/known_downloads_folder.h"
#endif

namespace hv::services {

namespace {
QString locate()
{
#ifdef Q_OS_WIN
    const auto found = knownDownloadsFolder();
    return found ? QDir::fromNativeSeparators(QString::fromStdWString(*found)) : QString();
#else
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
#endif
}
} // namespace

std::optional<QString> DownloadsFolder::path() const
{
    const QString folder = locate();
    // mkpath() also succeeds when the folder is already there, so only a failed creation or an
    // empty path gives none.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return std::nullopt;
    return folder;
}

std::shared_ptr<DownloadsFolder> DownloadsFolder::system()
{
    static const auto folder = std::make_shared<DownloadsFolder>();
    return folder;
}

} // namespace hv::services
