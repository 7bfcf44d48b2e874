#pragma once

#include "releases/file_digest.h"

#include <QByteArray>
#include <QCoroTask>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

namespace hv::releases {

// A folder of the firmware cache, opened without following symbolic links: the cache root (made
// with mode 0700 when missing; refused when it is a symbolic link, belongs to another user or
// may be written by group or others) and the folders below it. Every name below a folder is one
// plain path segment, checked by the caller. Failures throw FirmwareCacheError.
class PrivateCacheFolder {
public:
    // The cache root at `path`, with any missing parent folders.
    static PrivateCacheFolder openRoot(const QString &path);

    PrivateCacheFolder(PrivateCacheFolder &&) noexcept;
    PrivateCacheFolder &operator=(PrivateCacheFolder &&) noexcept;
    ~PrivateCacheFolder();

    const QString &path() const { return m_path; }

    // The folder `name` below this one, made with mode 0700 when missing.
    PrivateCacheFolder subfolder(const QString &name) const;

    // The whole content of the regular file `name`; none when there is no such file, when it is
    // a symbolic link or anything but a regular file, or when it holds more than `limit` bytes.
    std::optional<QByteArray> readFile(const QString &name, qint64 limit) const;
    // The SHA-256 (lower-case hexadecimal) of that file, read in blocks and not kept; none in
    // the same cases.
    std::optional<QString> digestOfFile(const QString &name, qint64 limit) const;

    // A new file beside `name`, created exclusively with mode 0600 under a name of its own. It
    // takes the place of `name` only on commit(); otherwise it is removed when destroyed.
    class NewFile {
    public:
        NewFile(NewFile &&) noexcept;
        ~NewFile();
        void write(QByteArrayView bytes);
        void commit();
        // Removes the file now (as destruction would).
        void discard();

    private:
        friend class PrivateCacheFolder;
        NewFile(const PrivateCacheFolder &folder, QString name);
        struct State;
        std::unique_ptr<State> m_state;
    };
    NewFile createFile(const QString &name) const;

private:
    PrivateCacheFolder(QString path, int handle);

    QString m_path;
    int m_handle = -1;
};

// Deletes the cache root and everything below it, without ever following a symbolic link: a
// link inside is removed as a link, and a root that is itself a link is refused
// (FirmwareCacheError) and left alone. Returns false when there was no root.
bool removeCacheRoot(const QString &path);

// Reads a firmware file for a flash and checks its SHA-256 over exactly the bytes read, one block
// at a time, so that a large file can be read between turns of the event loop. The file is a
// regular file at `path` (opened without following a symbolic link in its last component), at
// most `limit` bytes. Failures throw FirmwareCacheError (cannot be read, too large) or
// ReleaseFormatError (the digest does not match).
class VerifiedFileRead {
public:
    VerifiedFileRead(QString path, QString expectedHash, qint64 limit); // opens the file
    VerifiedFileRead(const VerifiedFileRead &) = delete;
    VerifiedFileRead &operator=(const VerifiedFileRead &) = delete;
    ~VerifiedFileRead();

    // Reads and hashes the next block; false once the whole file has been read.
    bool readBlock();
    // Reads whatever is left; the bytes when their SHA-256 equals the expected one (ignoring case).
    QByteArray take();

private:
    struct File;
    void open();

    QString m_path;
    QString m_expectedHash;
    qint64 m_limit;
    std::unique_ptr<File> m_file; // none once the file has been read to its end
    QByteArray m_bytes;
    Sha256Stream m_digest;
};

// The bytes of the regular file at `path` when their SHA-256 equals `expectedHash`, as
// VerifiedFileRead reads them.
QByteArray readVerifiedFile(const QString &path, const QString &expectedHash, qint64 limit);
// The same, one block per turn of the event loop (for the desktop and the updator).
QCoro::Task<QByteArray> readVerifiedFileAsync(QString path, QString expectedHash, qint64 limit);

} // namespace hv::releases
