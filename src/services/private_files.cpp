/*
 * Keeps files and folders open to the current user alone, and says in words why a path is refused.
 * On POSIX systems the functions that open a path do not follow a link in its last part; they
 * check and tighten through the handle, so the object checked is the one changed. The inspecting
 * functions only read a path's status. In the functions that return a text, an empty one means no
 * problem. On Windows the checks pass without looking, folders are created plainly and
 * openPrivateFile() always fails.
 */
#include "services/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hv::services {

#ifndef Q_OS_WIN
namespace {
QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The first failing test gives the text: kind, then owner, then, for folders alone, who may write.
// A file's mode is not judged here; openPrivateFile() and makePrivateFile() set it to 0600
// instead.
QString statusProblem(const struct stat &info, bool folder, bool sharedSticky)
{
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return folder ? QStringLiteral("it is not a folder") : QStringLiteral("it is not a regular file");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user (uid %1)").arg(info.st_uid);
    // With sharedSticky a folder of mode 1777 passes, as the sticky bit keeps users from removing
    // each other's entries; 0777 and 0775 are still refused.
    if (folder && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(sharedSticky && (info.st_mode & S_ISVTX) != 0))
        return QStringLiteral("group or others may write to it (mode %1)").arg(QString::number(info.st_mode & 07777, 8));
    return {};
}

QString refusing(const QString &path, const QString &why)
{
    return QStringLiteral("Refusing %1: %2").arg(path, why);
}
} // namespace

QString folderProblem(const QString &folder, bool sharedSticky)
{
    struct stat info {};
    // lstat() reports a link itself, which the link test below depends on. A path that does not
    // exist is no problem.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return errno == ENOENT ? QString() : QStringLiteral("Cannot inspect %1: %2").arg(folder, systemText(errno));
    if (S_ISLNK(info.st_mode))
        return refusing(folder, QStringLiteral("it is a symbolic link"));
    const QString why = statusProblem(info, true, sharedSticky);
    return why.isEmpty() ? QString() : refusing(folder, why);
}

QString makePrivateFolderChecked(const QString &path)
{
    // Cleaning drops a trailing slash, which would make open() follow a link despite O_NOFOLLOW
    // and make path() return the folder itself instead of its parent.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QString parent = QFileInfo(clean).path();
    if (!QDir().mkpath(parent))
        return QStringLiteral("Cannot create the folder %1").arg(parent);
    const QByteArray name = QFile::encodeName(clean);
    // Something already there is accepted for now: the open and the owner check below decide
    // whether it will do.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("Cannot create the folder %1: %2").arg(clean, systemText(errno));
    const int handle = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        const int code = errno;
        struct stat link {};
        // With O_DIRECTORY a link may be reported as "not a directory" instead of ELOOP, so
        // lstat() settles it. That call can overwrite errno, hence the saved code.
        if (code == ELOOP || (::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode)))
            return refusing(clean, QStringLiteral("it is a symbolic link"));
        return QStringLiteral("Cannot open the folder %1: %2").arg(clean, systemText(code));
    }
    struct stat info {};
    QString problem;
    if (::fstat(handle, &info) != 0)
        problem = QStringLiteral("Cannot inspect %1: %2").arg(clean, systemText(errno));
    // The folder is the user's own: tighten it through the handle (a link swapped in meanwhile
    // cannot redirect the change), but never touch another user's folder.
    else if (info.st_uid != ::geteuid())
        problem = refusing(clean, statusProblem(info, true, false));
    else if ((info.st_mode & 07777) != 0700 && ::fchmod(handle, 0700) != 0)
        problem = QStringLiteral("Cannot make %1 private: %2").arg(clean, systemText(errno));
    ::close(handle);
    return problem;
}

// On success the caller owns the returned handle and must close it; *problem is written only on
// failure, together with -1.
int openPrivateFile(const QString &path, bool truncate, QString *problem)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps a FIFO from hanging the open and is cleared before the handle is returned.
    // O_TRUNC is left out so that nothing is emptied before it has been checked.
    const int handle = ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (truncate ? 0 : O_APPEND), 0600);
    if (handle < 0) {
        const int code = errno;
        struct stat link {};
        if (code == ELOOP || (::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode)))
            *problem = refusing(path, QStringLiteral("it is a symbolic link"));
        else if (code == ENXIO) // a FIFO no one reads
            *problem = refusing(path, QStringLiteral("it is not a regular file"));
        else
            *problem = QStringLiteral("Cannot open %1: %2").arg(path, systemText(code));
        return -1;
    }
    struct stat info {};
    QString why;
    // Emptying comes last, so a refused file keeps its contents. The user's own file with mode
    // 0644 is not refused but tightened to 0600.
    if (::fstat(handle, &info) != 0)
        why = QStringLiteral("Cannot inspect %1: %2").arg(path, systemText(errno));
    else if (const QString status = statusProblem(info, false, false); !status.isEmpty())
        why = refusing(path, status);
    else if ((info.st_mode & 07777) != 0600 && ::fchmod(handle, 0600) != 0)
        why = QStringLiteral("Cannot make %1 private: %2").arg(path, systemText(errno));
    else if (truncate && ::ftruncate(handle, 0) != 0)
        why = QStringLiteral("Cannot empty %1: %2").arg(path, systemText(errno));
    if (!why.isEmpty()) {
        ::close(handle);
        *problem = why;
        return -1;
    }
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK);
    return handle;
}

QString existingFileProblem(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? QString() : QStringLiteral("Cannot inspect %1: %2").arg(path, systemText(errno));
    if (S_ISLNK(info.st_mode))
        return refusing(path, QStringLiteral("it is a symbolic link"));
    const QString why = statusProblem(info, false, false);
    return why.isEmpty() ? QString() : refusing(path, why);
}

bool makePrivate(QFileDevice &file)
{
    // handle() is -1 for a file that is not open, which gives false.
    return file.handle() >= 0 && ::fchmod(file.handle(), 0600) == 0;
}

bool makePrivateFile(const QString &path, bool create)
{
    const QByteArray name = QFile::encodeName(path);
    const int handle = ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    // Without create, a missing file counts as success, since there is nothing to protect; any
    // other failure to open gives false.
    if (handle < 0)
        return !create && errno == ENOENT;
    struct stat info {};
    // The order matters: the mode is changed only once the handle is known to be the user's own
    // regular file.
    const bool ok = ::fstat(handle, &info) == 0 && statusProblem(info, false, false).isEmpty() && ::fchmod(handle, 0600) == 0;
    ::close(handle);
    return ok;
}
#else
QString folderProblem(const QString &, bool) { return {}; }

QString makePrivateFolderChecked(const QString &path)
{
    return QDir().mkpath(path) ? QString() : QStringLiteral("Cannot create the folder %1").arg(path);
}

int openPrivateFile(const QString &, bool, QString *problem)
{
    *problem = QStringLiteral("Not available on this system");
    return -1;
}

QString existingFileProblem(const QString &) { return {}; }

bool makePrivate(QFileDevice &) { return true; }

bool makePrivateFile(const QString &, bool) { return true; }
#endif

} // namespace hv::services
