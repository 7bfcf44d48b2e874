#pragma once

#include <QByteArray>
#include <QString>

namespace hv::services {

// Encrypts and decrypts single log lines: AES-128-ECB with PKCS#7 padding, Base64 text.
class LogCipher {
public:
    // key: 16 bytes (the UTF-8 bytes of the log key setting).
    explicit LogCipher(QByteArray key);

    // One plain line (no terminator) to its Base64 cipher text.
    QByteArray encryptLine(const QString &line) const;

    // Base64 cipher text back to the plain line; throws hv::Error when the text is not
    // valid Base64, not a whole number of blocks, badly padded or not UTF-8.
    QString decryptLine(const QByteArray &base64) const;

private:
    QByteArray m_key;
};

} // namespace hv::services
