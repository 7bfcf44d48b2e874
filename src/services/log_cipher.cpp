/*
 * Turns single log lines into Base64 cipher text and back with OpenSSL. The constructor builds an
 * encrypting and a decrypting context from the same key, and both directions then go through
 * run(), which resets the context it is given before using it. Even the const methods change these
 * contexts, so one LogCipher must not be used by two threads at once; a copy has contexts of its
 * own.
 */
#include "services/log_cipher.h"

#include "services/error.h"

#include <QStringDecoder>
#include <openssl/evp.h>

namespace hv::services {

namespace {
evp_cipher_ctx_st *newContext(const QByteArray &key, bool encrypt)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx || EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                                  reinterpret_cast<const unsigned char *>(key.constData()), nullptr,
                                  encrypt ? 1 : 0) != 1) {
        // Accepts null, so this branch serves a failed allocation as well as a failed
        // initialisation.
        EVP_CIPHER_CTX_free(ctx);
        throw Error(QStringLiteral("Cannot initialise the log cipher"));
    }
    return ctx;
}
} // namespace

void LogCipher::ContextDeleter::operator()(evp_cipher_ctx_st *ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

LogCipher::LogCipher(QByteArray key) : m_key(std::move(key))
{
    // OpenSSL reads 16 bytes from the key pointer without knowing its size, so this check has to
    // come before the contexts are made.
    if (m_key.size() != 16)
        throw Error(QStringLiteral("The log key must be 16 bytes, not %1").arg(m_key.size()));
    m_encrypt.reset(newContext(m_key, true));
    m_decrypt.reset(newContext(m_key, false));
}

// Each context has a single owner, so a copy builds new ones from the key.
LogCipher::LogCipher(const LogCipher &other) : LogCipher(other.m_key) {}

LogCipher::~LogCipher() = default;

QByteArray LogCipher::run(evp_cipher_ctx_st &ctx, const QByteArray &input) const
{
    // Re-initialising without a cipher or key keeps the key schedule and resets the padding state.
    if (EVP_CipherInit_ex(&ctx, nullptr, nullptr, nullptr, nullptr, -1) != 1)
        throw Error(QStringLiteral("Cannot reset the log cipher"));
    // Padding adds 1 to 16 bytes when encrypting: 5 bytes become 16, and 16 become 32.
    QByteArray out(input.size() + 16, Qt::Uninitialized);
    auto *bytes = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    if (EVP_CipherUpdate(&ctx, bytes, &len, reinterpret_cast<const unsigned char *>(input.constData()),
                         int(input.size())) != 1)
        throw Error(QStringLiteral("Log line cannot be decrypted"));
    int total = len;
    // Writes the last block; when decrypting, the padding is checked here, so a wrong key usually
    // fails at this call.
    if (EVP_CipherFinal_ex(&ctx, bytes + total, &len) != 1)
        throw Error(QStringLiteral("Log line cannot be decrypted: bad padding"));
    total += len;
    out.truncate(total);
    return out;
}

QByteArray LogCipher::encryptLine(const QString &line) const
{
    return run(*m_encrypt, line.toUtf8()).toBase64();
}

QString LogCipher::decryptLine(const QByteArray &base64) const
{
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw Error(QStringLiteral("Log line is not valid Base64"));
    // Padding turns even an empty line into one full block, so encryptLine() never produces empty
    // cipher text.
    if (decoded.decoded.isEmpty() || decoded.decoded.size() % 16 != 0)
        throw Error(QStringLiteral("Log line is not a whole number of cipher blocks"));
    const QByteArray plain = run(*m_decrypt, decoded.decoded);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(plain);
    // Bytes decrypted with a wrong key can pass the padding check by chance, and the decoder
    // replaces invalid sequences instead of stopping.
    if (utf8.hasError())
        throw Error(QStringLiteral("Decrypted log line is not UTF-8"));
    return text;
}

} // namespace hv::services
