#include "services/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hv::services {

bool makePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
#ifndef Q_OS_WIN
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
#else
    return true;
#endif
}

bool makePrivate(QFileDevice &file)
{
#ifndef Q_OS_WIN
    return file.handle() >= 0 && ::fchmod(file.handle(), 0600) == 0;
#else
    Q_UNUSED(file);
    return true;
#endif
}

bool makePrivateFile(const QString &path, bool create)
{
#ifndef Q_OS_WIN
    const QByteArray name = QFile::encodeName(path);
    const int handle = ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (handle < 0)
        return !create && errno == ENOENT;
    const bool ok = ::fchmod(handle, 0600) == 0;
    ::close(handle);
    return ok;
#else
    Q_UNUSED(path);
    Q_UNUSED(create);
    return true;
#endif
}

} // namespace hv::services
