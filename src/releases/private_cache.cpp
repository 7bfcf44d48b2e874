/*
 * Keeps firmware files in a per-user cache folder and reads them back under size limits and digest
 * checks. The root is opened first, subfolders are opened from it, and files are read, hashed or
 * created through those folder objects. A new file is written under a temporary name and renamed
 * by commit(); without a commit its destructor deletes it. VerifiedFileRead hashes the same bytes
 * it collects and hands them over only when the digest matches. The POSIX half works relative to
 * open folder descriptors, the Windows half on full paths, and the final digest check is shared by
 * both.
 */
#include "releases/private_cache.h"

#include "releases/file_digest.h"
#include "releases/release_errors.h"
#include "services/loop_turn.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hv::releases {

namespace {
// 1 MiB, the default size of one read. On Windows it also caps one WriteFile call, whose length is
// only 32 bits wide.
constexpr qint64 kReadPiece = 1 << 20;
// What a verified read reads and hashes in one turn of the event loop (about a millisecond's work
// where SHA-256 has no instructions of its own).
constexpr qint64 kVerifiedBlock = 256 * 1024;

QString systemError(int code)
{
    // Qt takes errno values on POSIX and GetLastError() codes on Windows, so both halves can share
    // fail().
    return qt_error_string(code);
}

// The code comes in as an argument so that building the message cannot overwrite errno or the last
// Windows error before it is read.
[[noreturn]] void fail(const QString &what, const QString &path, int code)
{
    throw FirmwareCacheError(QStringLiteral("%1 %2: %3").arg(what, path, systemError(code)));
}

// A name for a file in the making: hidden, beside its final name, never one a download uses.
QString temporaryName(const QString &name)
{
    // The 64 random bits keep two writers of the same file apart. An unlikely clash is caught by
    // the exclusive create in NewFile, which then asks for another name.
    return QStringLiteral(".%1.%2.part").arg(name, QString::number(QRandomGenerator::system()->generate64(), 16));
}
} // namespace

#ifndef Q_OS_WIN

namespace {
QByteArray native(const QString &name)
{
    return QFile::encodeName(name);
}

// An open file descriptor, closed when it goes out of scope (a throw included).
class Fd {
public:
    explicit Fd(int handle = -1) : m_handle(handle) {}
    // The source is left at -1, so only one of the two objects closes the descriptor.
    Fd(Fd &&other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_handle, -1));
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return m_handle; }
    bool isOpen() const { return m_handle >= 0; }
    // Hands the descriptor over; this one no longer closes it.
    int release() { return std::exchange(m_handle, -1); }
    // Closes the descriptor held so far, then owns `handle`. Do not pass the descriptor it already
    // holds: that would be closed first and then kept as a stale number.
    void reset(int handle = -1)
    {
        if (m_handle >= 0)
            ::close(m_handle);
        m_handle = handle;
    }

private:
    int m_handle;
};

// Refuses a folder that someone other than this user could change.
void requirePrivate(const struct stat &info, const QString &path)
{
    // Expects the result of fstat on an already opened folder, so the checks apply to the folder
    // that is used and not to whatever its name points to later.
    if (!S_ISDIR(info.st_mode))
        throw FirmwareCacheError(QStringLiteral("Refusing the firmware cache folder %1: it is not a folder").arg(path));
    if (info.st_uid != geteuid())
        throw FirmwareCacheError(
            QStringLiteral("Refusing the firmware cache folder %1: it belongs to another user (uid %2)")
                .arg(path, QString::number(info.st_uid)));
    // Mode 0755 passes, since 0755 & 0022 is 0. Mode 0775 leaves 0020, the group write bit, and is
    // refused with "mode 775" in the message.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw FirmwareCacheError(
            QStringLiteral("Refusing the firmware cache folder %1: group or others may write to it (mode %2)")
                .arg(path, QString::number(info.st_mode & 07777, 8)));
}

// Opens the folder `name` in `parent` (or the path itself with AT_FDCWD) without following a
// symbolic link, making it with mode 0700 first when it is missing.
int openPrivateFolder(int parent, const QByteArray &name, const QString &shown)
{
    // EEXIST is no error here: an existing folder is taken over, but only after the same checks as
    // a new one. The umask can only remove bits from 0700, never add group or other access.
    if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST)
        fail(QStringLiteral("Cannot create the firmware cache folder"), shown, errno);
    // This look at the name gives a clear message for a link. It does not settle the matter,
    // because the name may change before the open below; O_NOFOLLOW covers that gap.
    struct stat link {};
    if (::fstatat(parent, name.constData(), &link, AT_SYMLINK_NOFOLLOW) != 0)
        fail(QStringLiteral("Cannot inspect the firmware cache folder"), shown, errno);
    if (S_ISLNK(link.st_mode))
        throw FirmwareCacheError(QStringLiteral("Refusing the firmware cache folder %1: it is a symbolic link").arg(shown));
    Fd handle(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.isOpen()) {
        if (errno == ELOOP)
            throw FirmwareCacheError(QStringLiteral("Refusing the firmware cache folder %1: it is a symbolic link").arg(shown));
        fail(QStringLiteral("Cannot open the firmware cache folder"), shown, errno);
    }
    struct stat info {};
    if (::fstat(handle.get(), &info) != 0)
        fail(QStringLiteral("Cannot inspect the firmware cache folder"), shown, errno);
    // If this throws, `handle` closes the descriptor. Past this point the caller owns it and must
    // close it.
    requirePrivate(info, shown);
    return handle.release();
}

// `more` means bytes came and another call is needed, even if the file is now exhausted; `end`
// comes only from a read that returns nothing.
enum class Piece { more, end, failed };

// Appends the next piece of the file (at most `piece` bytes) to `bytes`. Fails with `code` set on
// a read error, or with it left 0 when more than `limit` bytes come.
Piece readPiece(int handle, qint64 limit, QByteArray *bytes, int *code, qint64 piece = kReadPiece)
{
    for (;;) {
        const qsizetype at = bytes->size();
        // Asks for one byte beyond the limit, so that a file that is too long shows itself. With
        // limit 10, a 10-byte file gives 10 bytes and `more`, then a 1-byte request returns 0 and
        // gives `end`. An 11-byte file gives 11 bytes, which is over the limit, and `failed` with
        // `code` still 0.
        const qint64 room = std::min<qint64>(piece, limit + 1 - at);
        if (room <= 0)
            return Piece::failed;
        bytes->resize(at + room);
        const ssize_t n = ::read(handle, bytes->data() + at, size_t(room));
        if (n < 0) {
            // Drops the unfilled room before a retry; otherwise the next round would take those
            // bytes for file content and read behind them.
            bytes->resize(at);
            if (errno == EINTR)
                continue;
            *code = errno;
            return Piece::failed;
        }
        bytes->resize(at + n);
        if (n == 0)
            return Piece::end;
        return bytes->size() > limit ? Piece::failed : Piece::more;
    }
}

bool readAll(int handle, qint64 limit, QByteArray *bytes, int *code)
{
    // True only if the end was reached within the limit. On false, `bytes` may hold part of the
    // file and must not be used.
    Piece piece = Piece::more;
    while (piece == Piece::more)
        piece = readPiece(handle, limit, bytes, code);
    return piece == Piece::end;
}

// Removes everything in the open folder `handle`, never following a link.
void emptyFolder(int handle, const QString &shown)
{
    // closedir() closes the descriptor it was given, while the caller's `handle` is still needed
    // for the deletions below, so the listing gets a duplicate.
    Fd listing(::dup(handle));
    DIR *dir = listing.isOpen() ? ::fdopendir(listing.get()) : nullptr;
    if (!dir)
        fail(QStringLiteral("Cannot list"), shown, errno);
    listing.release(); // the listing's own now
    // The names are collected before anything is deleted, because POSIX leaves open what readdir()
    // returns for entries removed during a listing.
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    for (const QByteArray &name : std::as_const(names)) {
        const QString child = shown + QLatin1Char('/') + QFile::decodeName(name);
        struct stat info {};
        // Without AT_SYMLINK_NOFOLLOW a link to a folder would look like a folder and be descended
        // into. Seen as a link, it goes to the plain unlinkat below, which removes the link and
        // leaves its target alone.
        if (::fstatat(handle, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            fail(QStringLiteral("Cannot inspect"), child, errno);
        if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW makes the open fail if the folder was swapped for a link after the check
            // above. The recursion then works on this descriptor and not on a path.
            Fd sub(::openat(handle, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.isOpen())
                fail(QStringLiteral("Cannot open"), child, errno);
            emptyFolder(sub.get(), child);
            sub.reset();
            if (::unlinkat(handle, name.constData(), AT_REMOVEDIR) != 0)
                fail(QStringLiteral("Cannot delete"), child, errno);
        } else if (::unlinkat(handle, name.constData(), 0) != 0) {
            fail(QStringLiteral("Cannot delete"), child, errno);
        }
    }
}
} // namespace

// What a file in the making needs until it is committed or discarded. `shown` is the full path for
// messages; the system calls use `folder` with `temporary` or `name`.
struct PrivateCacheFolder::NewFile::State {
    int folder = -1; // a duplicate of the folder's handle
    QByteArray temporary;
    QByteArray name;
    QString shown;
    int handle = -1;
    bool committed = false;
};

PrivateCacheFolder::NewFile::NewFile(const PrivateCacheFolder &folder, QString name) : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    s.shown = folder.m_path + QLatin1Char('/') + name;
    s.name = native(name);
    // With its own duplicate, the new file stays usable after the folder object is moved or
    // destroyed.
    s.folder = ::dup(folder.m_handle);
    if (s.folder < 0)
        fail(QStringLiteral("Cannot create a file beside"), s.shown, errno);
    // Only a name clash is retried. Clashes at tries 0 to 8 go round again and one at tries 9
    // throws, so there are at most ten attempts; any other error throws at once.
    for (int tries = 0; s.handle < 0; ++tries) {
        s.temporary = native(temporaryName(name));
        s.handle = ::openat(s.folder, s.temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (s.handle < 0 && (errno != EEXIST || tries > 8))
            fail(QStringLiteral("Cannot create a file beside"), s.shown, errno);
    }
}

// Leaves the source without a state, which the destructor has to check for.
PrivateCacheFolder::NewFile::NewFile(NewFile &&) noexcept = default;

PrivateCacheFolder::NewFile::~NewFile()
{
    if (!m_state)
        return;
    discard();
    ::close(m_state->folder);
}

// Can be called repeatedly: after the first call there is no open handle and `committed` is set,
// so a later call, such as the destructor's, does nothing. After a successful commit it leaves the
// finished file in place.
void PrivateCacheFolder::NewFile::discard()
{
    if (m_state->handle >= 0)
        ::close(m_state->handle);
    m_state->handle = -1;
    if (!m_state->committed)
        ::unlinkat(m_state->folder, m_state->temporary.constData(), 0);
    m_state->committed = true; // nothing is left to remove
}

// write() may take fewer bytes than asked, so the loop continues from where it stopped: if 3000 of
// 8000 bytes are taken, the next call offers the remaining 5000. Must come before commit() or
// discard(), which give up the handle.
void PrivateCacheFolder::NewFile::write(QByteArrayView bytes)
{
    const char *at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_state->handle, at, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot write"), m_state->shown, errno);
        }
        at += n;
        left -= n;
    }
}

void PrivateCacheFolder::NewFile::commit()
{
    State &s = *m_state;
    // Closed before the rename because some file systems report a failed write only at close; such
    // a file must not reach its final name. The handle is cleared before the check so that
    // discard() does not close it a second time.
    const int closed = ::close(s.handle);
    s.handle = -1;
    if (closed != 0)
        fail(QStringLiteral("Cannot write"), s.shown, errno);
    // A link or file already under the name is replaced; the rename never follows it.
    if (::renameat(s.folder, s.temporary.constData(), s.folder, s.name.constData()) != 0)
        fail(QStringLiteral("Cannot move the downloaded file into place at"), s.shown, errno);
    // Set only after the rename has succeeded. If an earlier step throws, the flag stays false and
    // the destructor removes the temporary file.
    s.committed = true;
}

// Takes over `handle`; the destructor closes it.
PrivateCacheFolder::PrivateCacheFolder(QString path, int handle) : m_path(std::move(path)), m_handle(handle) {}

PrivateCacheFolder::PrivateCacheFolder(PrivateCacheFolder &&other) noexcept
    : m_path(std::move(other.m_path)), m_handle(std::exchange(other.m_handle, -1))
{
}

PrivateCacheFolder &PrivateCacheFolder::operator=(PrivateCacheFolder &&other) noexcept
{
    if (this != &other) {
        // Closes this object's own folder first, since its descriptor would otherwise be lost when
        // overwritten.
        if (m_handle >= 0)
            ::close(m_handle);
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

PrivateCacheFolder::~PrivateCacheFolder()
{
    if (m_handle >= 0)
        ::close(m_handle);
}

PrivateCacheFolder PrivateCacheFolder::openRoot(const QString &path)
{
    // An absolute path without a trailing slash is needed: for "/a/b/" QFileInfo::path() would
    // give "/a/b" itself and not "/a", and a trailing slash makes the system follow a link in the
    // last part.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QString parent = QFileInfo(clean).path();
    // The parents are the user's own folders (the per-user cache folder); only the root is ours.
    if (!QDir().mkpath(parent))
        throw FirmwareCacheError(QStringLiteral("Cannot create the folder %1").arg(parent));
    return PrivateCacheFolder(clean, openPrivateFolder(AT_FDCWD, native(clean), clean));
}

PrivateCacheFolder PrivateCacheFolder::subfolder(const QString &name) const
{
    const QString shown = m_path + QLatin1Char('/') + name;
    // Opened relative to this folder's descriptor, so the result lies in the folder that was
    // checked even if its path has since been renamed or replaced.
    return PrivateCacheFolder(shown, openPrivateFolder(m_handle, native(name), shown));
}

std::optional<QByteArray> PrivateCacheFolder::readFile(const QString &name, qint64 limit) const
{
    // O_NONBLOCK: a FIFO planted under the name must not hold the open.
    const Fd handle(::openat(m_handle, native(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Every failure from here on gives nullopt, be it a missing file, a link, something other than
    // a regular file, too many bytes or a read error. Callers cannot tell these apart.
    if (!handle.isOpen())
        return std::nullopt;
    struct stat info {};
    QByteArray bytes;
    int code = 0;
    // The order matters: kind and size are checked before memory is reserved from the size. The
    // reported size is only a first test, because the file may grow; readAll applies the limit
    // again to the bytes that really come.
    const bool ok = ::fstat(handle.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit &&
                    (bytes.reserve(qsizetype(info.st_size) + 1), readAll(handle.get(), limit, &bytes, &code));
    if (!ok)
        return std::nullopt;
    return bytes;
}

std::optional<QString> PrivateCacheFolder::digestOfFile(const QString &name, qint64 limit) const
{
    const Fd handle(::openat(m_handle, native(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!handle.isOpen())
        return std::nullopt;
    struct stat info {};
    // As in readFile, a link, a special file or an oversized one gives nullopt, here before any
    // hashing starts.
    if (::fstat(handle.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit)
        return sha256HexOfHandle(handle.get(), limit);
    return std::nullopt;
}

PrivateCacheFolder::NewFile PrivateCacheFolder::createFile(const QString &name) const
{
    return NewFile(*this, name);
}

// Returns false when there is nothing at the path and true when the root is gone. A throw from the
// checks leaves everything in place, but one during the emptying can leave the cache partly
// deleted.
bool removeCacheRoot(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray name = native(clean);
    struct stat link {};
    if (::lstat(name.constData(), &link) != 0) {
        if (errno == ENOENT)
            return false;
        fail(QStringLiteral("Cannot inspect the firmware cache folder"), clean, errno);
    }
    if (S_ISLNK(link.st_mode))
        throw FirmwareCacheError(
            QStringLiteral("Refusing to clear the firmware cache at %1: it is a symbolic link; nothing was deleted").arg(clean));
    if (!S_ISDIR(link.st_mode))
        throw FirmwareCacheError(QStringLiteral("Refusing to clear the firmware cache at %1: it is not a folder").arg(clean));
    // The link test above went by name; O_NOFOLLOW repeats it at the open, and the emptying then
    // goes through this descriptor.
    Fd handle(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.isOpen())
        fail(QStringLiteral("Cannot open the firmware cache folder"), clean, errno);
    emptyFolder(handle.get(), clean);
    handle.reset();
    // rmdir() removes only an empty folder, so an entry created since the listing makes this fail
    // and is not deleted.
    if (::rmdir(name.constData()) != 0)
        fail(QStringLiteral("Cannot delete the firmware cache folder"), clean, errno);
    return true;
}

struct VerifiedFileRead::File {
    Fd handle;
};

// Called from the constructor. A set m_file means that reading is still under way; readBlock()
// drops it at the end or on a failure.
void VerifiedFileRead::open()
{
    m_file = std::make_unique<File>();
    // O_NONBLOCK: a FIFO planted under the name must not hold the open.
    m_file->handle.reset(::open(native(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!m_file->handle.isOpen())
        fail(QStringLiteral("Cannot open"), m_path, errno);
    struct stat info {};
    if (::fstat(m_file->handle.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw FirmwareCacheError(QStringLiteral("Cannot read %1: not a regular file").arg(m_path));
    // The file size is only a hint for the reservation, capped by the limit so that a huge file
    // cannot ask for more. Too many bytes are noticed in readBlock().
    m_bytes.reserve(qsizetype(std::min<qint64>(info.st_size, m_limit)) + 1);
}

// Reads and hashes one block; true means call again. A 600 KiB file read in full blocks takes four
// calls: 256, 256 and 88 KiB return true, and the fourth finds the end and returns false. Further
// calls return false without reading.
bool VerifiedFileRead::readBlock()
{
    if (!m_file)
        return false;
    const qsizetype before = m_bytes.size();
    int code = 0;
    const Piece piece = readPiece(m_file->handle.get(), m_limit, &m_bytes, &code, kVerifiedBlock);
    if (piece == Piece::failed) {
        m_file.reset();
        // readPiece leaves `code` at 0 when the limit was passed, so 0 selects the message about
        // the size.
        if (code != 0)
            fail(QStringLiteral("Cannot read"), m_path, code);
        throw FirmwareCacheError(QStringLiteral("Cannot read %1: more than %2 bytes").arg(m_path, QString::number(m_limit)));
    }
    // Only the bytes added by this call are hashed; the earlier ones are already in the digest. At
    // the end of the file the slice is empty.
    m_digest.add(QByteArrayView(m_bytes).sliced(before));
    if (piece == Piece::end)
        m_file.reset();
    return m_file != nullptr;
}

#else // Q_OS_WIN

// The cache root lies in the user's own temporary folder. Links (reparse points) are refused as
// folders and never opened as files; new files are created exclusively and moved into place.
namespace {
std::wstring wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// A path that does not exist counts as no link here; the open that follows reports it as missing.
bool isLink(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void makePrivateFolder(const QString &path)
{
    const std::wstring name = wide(path);
    if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        fail(QStringLiteral("Cannot create the firmware cache folder"), path, int(GetLastError()));
    // ERROR_ALREADY_EXISTS is also given when a file has the name, so the attributes decide. They
    // are those of the link itself, not of its target, which lets the reparse point test work.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        throw FirmwareCacheError(QStringLiteral("Refusing the firmware cache folder %1: it is not a folder").arg(path));
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw FirmwareCacheError(QStringLiteral("Refusing the firmware cache folder %1: it is a symbolic link").arg(path));
}

HANDLE openNoFollow(const QString &path, DWORD access, DWORD creation)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target. Sharing only reads
    // keeps others from writing, renaming or deleting the file while it is open, so this code must
    // close its own handle before it moves or deletes the file.
    return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ, nullptr, creation,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A regular file of at most `limit` bytes on a disk, opened without following a link; its size
// in `size`. INVALID_HANDLE_VALUE when it is anything else or cannot be opened.
HANDLE openToRead(const QString &path, qint64 limit, qint64 *size)
{
    if (isLink(wide(path)))
        return INVALID_HANDLE_VALUE;
    HANDLE handle = openNoFollow(path, GENERIC_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    LARGE_INTEGER length{};
    // The size is taken from the open handle, and the disk test turns away devices and pipes.
    if (!GetFileSizeEx(handle, &length) || length.QuadPart > limit || GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    *size = length.QuadPart;
    // The caller owns the handle and must close it.
    return handle;
}

// Appends the next piece (at most `piece` bytes) of a file of `size` bytes to `bytes`.
bool readPiece(HANDLE handle, qint64 size, QByteArray *bytes, qint64 piece = kReadPiece)
{
    // Call only while bytes are missing (`at` below `size`): a read of no bytes counts as a
    // failure. This is how a file that ends before `size` is noticed.
    const qsizetype at = bytes->size();
    const qint64 room = std::min<qint64>(piece, size - at);
    bytes->resize(at + qsizetype(room));
    DWORD n = 0;
    const bool ok = ReadFile(handle, bytes->data() + at, DWORD(room), &n, nullptr) && n > 0;
    bytes->resize(at + qsizetype(n));
    return ok;
}

std::optional<QByteArray> readWhole(const QString &path, qint64 limit)
{
    qint64 size = 0;
    HANDLE handle = openToRead(path, limit, &size);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(qsizetype(size));
    bool ok = true;
    // An empty file skips the loop and gives an empty array, which differs from the nullopt of a
    // failure.
    while (ok && bytes.size() < size)
        ok = readPiece(handle, size, &bytes);
    CloseHandle(handle);
    if (!ok)
        return std::nullopt;
    return bytes;
}

void removeBelow(const QString &folder)
{
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW(wide(folder + QStringLiteral("/*")).c_str(), &entry);
    // A folder that cannot be listed is left as it is; RemoveDirectoryW in the caller then fails
    // if it still holds anything.
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString child = folder + QLatin1Char('/') + name;
        const bool link = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        // Links must be told from real folders before descending, or the contents of a link's
        // target would be deleted.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
            removeBelow(child);
            if (!RemoveDirectoryW(wide(child).c_str()))
                fail(QStringLiteral("Cannot delete"), child, int(GetLastError()));
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A directory link: removing it removes the link only.
            if (!RemoveDirectoryW(wide(child).c_str()))
                fail(QStringLiteral("Cannot delete"), child, int(GetLastError()));
        } else if (!DeleteFileW(wide(child).c_str())) {
            fail(QStringLiteral("Cannot delete"), child, int(GetLastError()));
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}
} // namespace

// Holds full paths, as this half has no folder handle to work from.
struct PrivateCacheFolder::NewFile::State {
    QString temporary;
    QString target;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool committed = false;
};

PrivateCacheFolder::NewFile::NewFile(const PrivateCacheFolder &folder, QString name) : m_state(std::make_unique<State>())
{
    m_state->target = folder.m_path + QLatin1Char('/') + name;
    for (int tries = 0; m_state->handle == INVALID_HANDLE_VALUE; ++tries) {
        m_state->temporary = folder.m_path + QLatin1Char('/') + temporaryName(name);
        // CREATE_NEW fails if the name exists, so a file already there is never overwritten. As in
        // the POSIX half, only a clash is retried, with at most ten attempts.
        m_state->handle = openNoFollow(m_state->temporary, GENERIC_WRITE, CREATE_NEW);
        if (m_state->handle == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || tries > 8))
            fail(QStringLiteral("Cannot create a file beside"), m_state->target, int(GetLastError()));
    }
}

PrivateCacheFolder::NewFile::NewFile(NewFile &&) noexcept = default;

PrivateCacheFolder::NewFile::~NewFile()
{
    if (m_state)
        discard();
}

void PrivateCacheFolder::NewFile::discard()
{
    // The handle has to be closed first, because the file was opened without delete sharing and
    // DeleteFileW would fail while it is open.
    if (m_state->handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_state->handle);
    m_state->handle = INVALID_HANDLE_VALUE;
    if (!m_state->committed)
        DeleteFileW(wide(m_state->temporary).c_str());
    m_state->committed = true;
}

void PrivateCacheFolder::NewFile::write(QByteArrayView bytes)
{
    const char *at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        DWORD n = 0;
        // Sends at most 1 MiB at a time, which keeps the cast to DWORD from cutting off a large
        // length: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
        if (!WriteFile(m_state->handle, at, DWORD(std::min<qsizetype>(left, kReadPiece)), &n, nullptr))
            fail(QStringLiteral("Cannot write"), m_state->target, int(GetLastError()));
        at += n;
        left -= n;
    }
}

void PrivateCacheFolder::NewFile::commit()
{
    // Closed before the move for the same reason as in discard(). If the move fails, for instance
    // because the target is open for reading, `committed` stays false and the destructor deletes
    // the temporary file.
    CloseHandle(m_state->handle);
    m_state->handle = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(wide(m_state->temporary).c_str(), wide(m_state->target).c_str(), MOVEFILE_REPLACE_EXISTING))
        fail(QStringLiteral("Cannot move the downloaded file into place at"), m_state->target, int(GetLastError()));
    m_state->committed = true;
}

PrivateCacheFolder::PrivateCacheFolder(QString path, int handle) : m_path(std::move(path)), m_handle(handle) {}
PrivateCacheFolder::PrivateCacheFolder(PrivateCacheFolder &&) noexcept = default;
PrivateCacheFolder &PrivateCacheFolder::operator=(PrivateCacheFolder &&) noexcept = default;
PrivateCacheFolder::~PrivateCacheFolder() = default;

PrivateCacheFolder PrivateCacheFolder::openRoot(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (!QDir().mkpath(QFileInfo(clean).path()))
        throw FirmwareCacheError(QStringLiteral("Cannot create the folder %1").arg(QFileInfo(clean).path()));
    makePrivateFolder(clean);
    // The 0 is a placeholder and not a descriptor. The folder's operations in this half go by
    // m_path, so the defaulted move and destructor have nothing to close.
    return PrivateCacheFolder(clean, 0);
}

PrivateCacheFolder PrivateCacheFolder::subfolder(const QString &name) const
{
    const QString path = m_path + QLatin1Char('/') + name;
    makePrivateFolder(path);
    return PrivateCacheFolder(path, 0);
}

std::optional<QByteArray> PrivateCacheFolder::readFile(const QString &name, qint64 limit) const
{
    return readWhole(m_path + QLatin1Char('/') + name, limit);
}

std::optional<QString> PrivateCacheFolder::digestOfFile(const QString &name, qint64 limit) const
{
    // Reads the whole file into memory before hashing, so it needs up to `limit` bytes, and gives
    // nullopt in the same cases as readFile.
    const std::optional<QByteArray> bytes = readFile(name, limit);
    if (!bytes)
        return std::nullopt;
    return sha256Hex(*bytes);
}

PrivateCacheFolder::NewFile PrivateCacheFolder::createFile(const QString &name) const
{
    return NewFile(*this, name);
}

bool removeCacheRoot(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // Taken without following a link, so a root that is a link is refused below before anything is
    // deleted.
    const DWORD attributes = GetFileAttributesW(wide(clean).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw FirmwareCacheError(
            QStringLiteral("Refusing to clear the firmware cache at %1: it is a symbolic link; nothing was deleted").arg(clean));
    removeBelow(clean);
    if (!RemoveDirectoryW(wide(clean).c_str()))
        fail(QStringLiteral("Cannot delete the firmware cache folder"), clean, int(GetLastError()));
    return true;
}

// The destructor closes the handle, so dropping m_file is enough at the end, on an error, or when
// the read is abandoned halfway.
struct VerifiedFileRead::File {
    HANDLE handle = INVALID_HANDLE_VALUE;
    qint64 size = 0;
    ~File()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

void VerifiedFileRead::open()
{
    m_file = std::make_unique<File>();
    // Unlike the POSIX half, a file over the limit is already refused here. The size noted now is
    // the exact number of bytes readBlock() will collect.
    m_file->handle = openToRead(m_path, m_limit, &m_file->size);
    if (m_file->handle == INVALID_HANDLE_VALUE)
        throw FirmwareCacheError(QStringLiteral("Cannot read %1").arg(m_path));
    m_bytes.reserve(qsizetype(m_file->size));
}

bool VerifiedFileRead::readBlock()
{
    if (!m_file)
        return false;
    const qsizetype before = m_bytes.size();
    // An empty file skips the read, adds nothing to the digest and ends at once. The end is known
    // from the size, so a 600 KiB file takes three calls here, the third returning false.
    if (before < m_file->size && !readPiece(m_file->handle, m_file->size, &m_bytes, kVerifiedBlock)) {
        m_file.reset();
        throw FirmwareCacheError(QStringLiteral("Cannot read %1").arg(m_path));
    }
    m_digest.add(QByteArrayView(m_bytes).sliced(before));
    if (m_bytes.size() >= m_file->size)
        m_file.reset();
    return m_file != nullptr;
}

#endif

VerifiedFileRead::VerifiedFileRead(QString path, QString expectedHash, qint64 limit)
    : m_path(std::move(path)), m_expectedHash(std::move(expectedHash)), m_limit(limit)
{
    // Runs after the members are set, since open() uses the path and the limit. A file that cannot
    // be opened makes the constructor throw, so no object exists without having opened its file.
    open();
}

VerifiedFileRead::~VerifiedFileRead() = default;

// Reads whatever is left, then compares digests. It may be called straight away or after
// readBlock() has returned false, when the loop ends at once. Because the digest covers the bytes
// in memory, a later change to the file on disk cannot affect what is returned.
QByteArray VerifiedFileRead::take()
{
    while (readBlock()) {
    }
    const QString actual = m_digest.hex();
    if (!sameDigest(actual, m_expectedHash))
        throw ReleaseFormatError(QStringLiteral("File %1 changed after it was verified: expected=%2 actual=%3")
                                     .arg(m_path, m_expectedHash, actual));
    // Moves the bytes out without a copy and leaves the object empty, so take() is meant to be
    // called once.
    return std::exchange(m_bytes, QByteArray());
}

QByteArray readVerifiedFile(const QString &path, const QString &expectedHash, qint64 limit)
{
    return VerifiedFileRead(path, expectedHash, limit).take();
}

// The parameters are taken by value because the coroutine can outlive the caller's own strings
// once it is suspended.
QCoro::Task<QByteArray> readVerifiedFileAsync(QString path, QString expectedHash, qint64 limit)
{
    VerifiedFileRead read(std::move(path), std::move(expectedHash), limit);
    // Gives the event loop a turn after each block, so a large file does not hold it up for the
    // whole read. The same file stays open between turns, and the digest check comes only after
    // the last block.
    while (read.readBlock())
        co_await services::nextLoopTurn();
    co_return read.take();
}

} // namespace hv::releases
