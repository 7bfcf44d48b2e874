// The verified read of a cached firmware file, block by block between turns of the event loop,
// against the synchronous read: the same bytes, the same refusals with the same words.
#include "releases/file_digest.h"
#include "releases/private_cache.h"
#include "releases/release_errors.h"
#include "support/async_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hv::releases {
namespace {

using testing::runAsync;

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131) ^ (i >> 12));
    return bytes;
}

// The bytes read (their size and digest), or the error's class and text.
QString outcome(const std::function<QByteArray()> &read)
{
    try {
        const QByteArray bytes = read();
        return QStringLiteral("%1 bytes, sha256 %2").arg(bytes.size()).arg(sha256Hex(bytes));
    } catch (const ReleaseFormatError &e) {
        return QStringLiteral("ReleaseFormatError ") + e.text();
    } catch (const FirmwareCacheError &e) {
        return QStringLiteral("FirmwareCacheError ") + e.text();
    } catch (const hv::Error &e) {
        return QStringLiteral("hv::Error ") + e.text();
    }
}

TEST(VerifiedFileRead, TheAsyncReadGivesTheSynchronousResult)
{
    testing::ensureCoreApplication();
    QTemporaryDir dir;
    auto write = [&](const QString &name, const QByteArray &content) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    };
    // Several read blocks, and a last one cut short.
    const QByteArray image = pattern(3 * 1024 * 1024 + 17);
    const QString hash = sha256Hex(image);
    const QString file = write(QStringLiteral("gcu.bin"), image);
    const QString link = dir.filePath(QStringLiteral("link.bin"));
    ASSERT_TRUE(QFile::link(file, link));
    const QString unreadable = write(QStringLiteral("locked.bin"), image);
    ASSERT_TRUE(QFile::setPermissions(unreadable, QFileDevice::Permissions()));
    const QString fifo = dir.filePath(QStringLiteral("fifo.bin"));
#ifndef Q_OS_WIN
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
#endif
    const struct {
        const char *name;
        QString path;
        QString hash;
        qint64 limit;
        QString expected; // the start of the outcome
    } cases[] = {
        {"matching digest", file, hash, image.size(), QStringLiteral("%1 bytes, sha256 %2").arg(image.size()).arg(hash)},
        {"digest in capitals", file, hash.toUpper(), 1 << 30, QStringLiteral("%1 bytes").arg(image.size())},
        {"wrong digest", file, sha256Hex("other"), 1 << 30,
         QStringLiteral("ReleaseFormatError ReleaseFormatError: File %1 changed after it was verified: expected=%2 actual=%3")
             .arg(file, sha256Hex("other"), hash)},
        {"one byte over the limit", file, hash, image.size() - 1,
         QStringLiteral("FirmwareCacheError FirmwareCacheError: Cannot read %1: more than %2 bytes").arg(file).arg(image.size() - 1)},
        {"empty file", write(QStringLiteral("empty.bin"), {}), sha256Hex({}), 16, QStringLiteral("0 bytes")},
        {"missing", dir.filePath(QStringLiteral("gone.bin")), hash, 1 << 30, QStringLiteral("FirmwareCacheError FirmwareCacheError: Cannot open")},
        {"symbolic link", link, hash, 1 << 30, QStringLiteral("FirmwareCacheError FirmwareCacheError: Cannot open")},
        {"folder", dir.path(), hash, 1 << 30, QStringLiteral("FirmwareCacheError FirmwareCacheError: Cannot read %1: not a regular file").arg(dir.path())},
        {"fifo", fifo, hash, 1 << 30, QStringLiteral("FirmwareCacheError FirmwareCacheError: Cannot read %1: not a regular file").arg(fifo)},
        {"unreadable", unreadable, hash, 1 << 30, QStringLiteral("FirmwareCacheError FirmwareCacheError: Cannot open")},
    };
#ifndef Q_OS_WIN
    const bool root = ::geteuid() == 0; // root reads a file of mode 0000
#else
    const bool root = true; // no FIFOs and no mode 0000 there: only the agreement is checked
#endif
    for (const auto &c : cases) {
        const QString sync = outcome([&] { return readVerifiedFile(c.path, c.hash, c.limit); });
        const QString async = outcome([&] { return runAsync(readVerifiedFileAsync(c.path, c.hash, c.limit)); });
        EXPECT_EQ(async, sync) << c.name;
        if (!root || (QByteArray(c.name) != "unreadable" && QByteArray(c.name) != "fifo")) {
            EXPECT_TRUE(sync.startsWith(c.expected)) << c.name << ": " << sync.toStdString();
        }
    }
}

TEST(VerifiedFileRead, WhatIsReturnedIsWhatWasHashedEvenIfTheFileChangesBetweenBlocks)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gcu.bin"));
    const QByteArray image = pattern(3 * 1024 * 1024);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    // The file is rewritten after the first block was read: the digest covers the bytes read,
    // which no longer match, so nothing is returned.
    VerifiedFileRead read(path, sha256Hex(image), 1 << 30);
    ASSERT_TRUE(read.readBlock());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(2 * 1024 * 1024);
        f.write(QByteArray(16, '\x5a'));
    }
    try {
        read.take();
        ADD_FAILURE() << "the changed file was accepted";
    } catch (const ReleaseFormatError &e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("changed after it was verified"))) << e.text().toStdString();
    }
}

} // namespace
} // namespace hv::releases
