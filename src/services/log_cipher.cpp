#include "services/log_cipher.h"

#include "services/error.h"

#include <QStringDecoder>
#include <openssl/evp.h>

#include <memory>

namespace hv::services {

namespace {
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray runCipher(const QByteArray &key, const QByteArray &input, bool encrypt)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                                  reinterpret_cast<const unsigned char *>(key.constData()), nullptr,
                                  encrypt ? 1 : 0) != 1)
        throw Error(QStringLiteral("Cannot initialise the log cipher"));
    QByteArray out(input.size() + 16, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                         reinterpret_cast<const unsigned char *>(input.constData()), int(input.size())) != 1)
        throw Error(QStringLiteral("Log line cannot be decrypted"));
    total = len;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total, &len) != 1)
        throw Error(QStringLiteral("Log line cannot be decrypted: bad padding"));
    total += len;
    out.truncate(total);
    return out;
}
} // namespace

LogCipher::LogCipher(QByteArray key) : m_key(std::move(key))
{
    if (m_key.size() != 16)
        throw Error(QStringLiteral("The log key must be 16 bytes, not %1").arg(m_key.size()));
}

QByteArray LogCipher::encryptLine(const QString &line) const
{
    return runCipher(m_key, line.toUtf8(), true).toBase64();
}

QString LogCipher::decryptLine(const QByteArray &base64) const
{
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw Error(QStringLiteral("Log line is not valid Base64"));
    if (decoded.decoded.isEmpty() || decoded.decoded.size() % 16 != 0)
        throw Error(QStringLiteral("Log line is not a whole number of cipher blocks"));
    const QByteArray plain = runCipher(m_key, decoded.decoded, false);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(plain);
    if (utf8.hasError())
        throw Error(QStringLiteral("Decrypted log line is not UTF-8"));
    return text;
}

} // namespace hv::services
