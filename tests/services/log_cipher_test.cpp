#include "services/log_cipher.h"

#include "halvorine/build_settings.h"
#include "services/error.h"

#include <QProcess>

#include <gtest/gtest.h>

using hv::services::LogCipher;

namespace {

const LogCipher kCipher{QByteArray(hv::build::kLogKey)};

// openssl's own AES-128-ECB with the same key: an independent peer for the line format.
QByteArray openssl(const QStringList &mode, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral("openssl"),
                  QStringList{QStringLiteral("enc"), QStringLiteral("-aes-128-ecb"), QStringLiteral("-K"),
                              QString::fromLatin1(QByteArray(hv::build::kLogKey).toHex()), QStringLiteral("-base64"),
                              QStringLiteral("-A")} +
                      mode);
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

TEST(LogCipher, TwentyFourCharacterLineFillsTwoBlocks)
{
    const QString line = QStringLiteral("12:00:00.000 [INFO] X: y");
    ASSERT_EQ(line.size(), 24);
    const QByteArray encrypted = kCipher.encryptLine(line);
    EXPECT_EQ(encrypted.size(), 44);
    EXPECT_FALSE(encrypted.contains('\n'));
    EXPECT_EQ(kCipher.decryptLine(encrypted), line);
}

TEST(LogCipher, AgreesWithOpenssl)
{
    const std::vector<QString> lines = {QString(), QStringLiteral("exactly sixteen!"),
                                        QStringLiteral("12:00:00.000 [SEVERE] Flasher: Größe µ — ✓"),
                                        QString(300, QLatin1Char('x'))};
    for (const QString &line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_EQ(openssl({QStringLiteral("-d")}, kCipher.encryptLine(line)), line.toUtf8());
        EXPECT_EQ(kCipher.decryptLine(openssl({QStringLiteral("-e")}, line.toUtf8()).trimmed()), line);
    }
}

TEST(LogCipher, RejectsDamagedLines)
{
    const QByteArray good = kCipher.encryptLine(QStringLiteral("a line that is long enough for two blocks"));
    QByteArray flipped = QByteArray::fromBase64(good);
    flipped[flipped.size() - 1] = char(flipped[flipped.size() - 1] ^ 0x5a); // breaks the padding block
    const std::vector<std::pair<const char *, QByteArray>> damaged = {
        {"not Base64", "@@@@"},
        {"cut short", good.left(good.size() - 4)},
        {"not whole blocks", QByteArray("abcdefgh").toBase64()},
        {"bad padding", flipped.toBase64()},
        {"other key", LogCipher(QByteArray("0123456789abcdef")).encryptLine(QStringLiteral("same text, other key"))},
    };
    for (const auto &[name, line] : damaged) {
        SCOPED_TRACE(name);
        EXPECT_THROW(kCipher.decryptLine(line), hv::Error);
    }
    EXPECT_THROW(LogCipher(QByteArray("short")), hv::Error);
}

} // namespace
