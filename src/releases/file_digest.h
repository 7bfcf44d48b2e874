#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

struct evp_md_ctx_st;

namespace hv::releases {

// SHA-256 of bytes as they stream past (a download, a file read in blocks).
class Sha256Stream {
public:
    Sha256Stream(); // throws hv::Error when SHA-256 is not available
    void add(QByteArrayView bytes);
    // The digest as 64 lower-case hexadecimal digits; the stream is finished.
    QString hex();

private:
    struct Free {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray &bytes);

// SHA-256 of a whole file as 64 lower-case hexadecimal digits, read in large blocks (a 64 MiB
// assets image is never held twice); none when the file cannot be opened or read.
std::optional<QString> sha256HexOfFile(const QString &path);

// SHA-256 of what remains to be read from an open file descriptor (POSIX), in large blocks;
// none on a read error or when more than `limit` bytes come.
std::optional<QString> sha256HexOfHandle(int handle, qint64 limit);

// Whether two digests are equal, ignoring letter case.
bool sameDigest(const QString &a, const QString &b);

} // namespace hv::releases
