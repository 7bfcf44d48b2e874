/*
 * Computes SHA-256 digests as hex text through OpenSSL. Sha256Stream takes bytes in pieces with
 * add and gives its digest once through hex; the file and descriptor readers drive it block by
 * block, so memory stays at one block whatever the input's size, while sha256Hex hashes bytes
 * already in memory in a single call. Read failures come back as no digest, but a stream that
 * cannot start or finish throws hv::Error.
 */
#include "releases/file_digest.h"

#include "services/error.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>
#ifndef Q_OS_WIN
#include <cerrno>
#include <unistd.h>
#endif
#include <vector>

namespace hv::releases {

namespace {
QString hex(const unsigned char *digest, unsigned int length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

constexpr qsizetype kBlockSize = 1 << 20;
} // namespace

void Sha256Stream::Free::operator()(evp_md_ctx_st *context) const { EVP_MD_CTX_free(context); }

Sha256Stream::Sha256Stream() : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
        throw hv::Error(QStringLiteral("SHA-256 is not available"));
}

void Sha256Stream::add(QByteArrayView bytes) { EVP_DigestUpdate(m_context.get(), bytes.data(), size_t(bytes.size())); }

QString Sha256Stream::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
        throw hv::Error(QStringLiteral("SHA-256 could not be finished"));
    // The qualifier is needed: inside the class, plain hex names this member and hides the free
    // function.
    return releases::hex(digest, length);
}

// An OpenSSL failure gives an empty string here, not hv::Error as in Sha256Stream.
QString sha256Hex(const QByteArray &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return hex(digest, length);
}

std::optional<QString> sha256HexOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    Sha256Stream digest;
    std::vector<char> block(kBlockSize);
    for (;;) {
        const qint64 n = file.read(block.data(), qint64(block.size()));
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return digest.hex();
        digest.add(QByteArrayView(block.data(), n));
    }
}

std::optional<QString> sha256HexOfHandle(int handle, qint64 limit)
{
#ifdef Q_OS_WIN
    Q_UNUSED(handle);
    Q_UNUSED(limit);
    return std::nullopt;
#else
    Sha256Stream digest;
    std::vector<char> block(kBlockSize);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(handle, block.data(), block.size());
        if (n < 0) {
            // A signal arrived before any byte was read; nothing is lost by reading again.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return digest.hex();
        total += n;
        // Tested before hashing: exactly `limit` bytes still pass, one more gives none.
        if (total > limit)
            return std::nullopt;
        digest.add(QByteArrayView(block.data(), n));
    }
#endif
}

bool sameDigest(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace hv::releases
