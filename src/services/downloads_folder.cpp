#include "services/downloads_folder.h"

#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace hv::services {

namespace {
QString locate()
{
#ifdef Q_OS_WIN
    PWSTR raw = nullptr;
    QString found;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &raw)))
        found = QDir::fromNativeSeparators(QString::fromWCharArray(raw));
    CoTaskMemFree(raw);
    return found;
#else
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
#endif
}
} // namespace

std::optional<QString> DownloadsFolder::path() const
{
    const QString folder = locate();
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
