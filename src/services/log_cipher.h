#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_cipher_ctx_st;

namespace hv::services {

// Encrypts and decrypts single log lines: AES-128-ECB with PKCS#7 padding, Base64 text.
class LogCipher {
public:
    // key: 16 bytes (the UTF-8 bytes of the log key setting).
    explicit LogCipher(QByteArray key);
    ~LogCipher();
    LogCipher(const LogCipher &other);
    LogCipher &operator=(const LogCipher &) = delete;

    // One plain line (no terminator) to its Base64 cipher text.
    QByteArray encryptLine(const QString &line) const;

    // Base64 cipher text back to the plain line; throws hv::Error when the text is not
    // valid Base64, not a whole number of blocks, badly padded or not UTF-8.
    QString decryptLine(const QByteArray &base64) const;

private:
    struct ContextDeleter {
        void operator()(evp_cipher_ctx_st *ctx) const;
    };
    using Context = std::unique_ptr<evp_cipher_ctx_st, ContextDeleter>;

    QByteArray run(evp_cipher_ctx_st &context, const QByteArray &input) const;

    QByteArray m_key;
    // Key schedules made once: every log line is encrypted on arrival, so setting up the cipher
    // per line would cost more than encrypting it.
    Context m_encrypt;
    Context m_decrypt;
};

} // namespace hv::services
