// Decrypting a customer's exported log under arbitrary file contents: hv::Error is the only
// allowed failure, a failure writes no output, and every line that decrypts encrypts and
// decrypts back to itself.
#include "services/downloads_folder.h"
#include "services/error.h"
#include "services/log_cipher.h"
#include "services/log_exporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "services/logging_service.h"

#include <cstdlib>

using namespace hv::services;

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}

class FixedFolder : public DownloadsFolder {
public:
    explicit FixedFolder(QString path) : m_path(std::move(path)) {}
    std::optional<QString> path() const override { return m_path; }

private:
    QString m_path;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Records kept for the developer window would grow with every execution.
    static const bool quiet = (LoggingService::instance().setKeepRecords(false), true);
    (void)quiet;
    static QTemporaryDir dir;
    static const LogCipher cipher(QByteArrayLiteral("FuzzingKey000000"));
    static const LogExporter exporter(std::make_shared<FixedFolder>(dir.path() + QStringLiteral("/downloads")));
    QDir().mkpath(dir.path() + QStringLiteral("/downloads"));
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // Line by line, as the exporter reads them.
    for (const QByteArray &line : bytes.split('\n')) {
        try {
            const QString plain = cipher.decryptLine(line.trimmed());
            check(cipher.decryptLine(cipher.encryptLine(plain)) == plain);
        } catch (const hv::Error &) {
        }
    }

    // The whole file through the exporter.
    const QString input = dir.path() + QStringLiteral("/customer.log");
    const QString output = dir.path() + QStringLiteral("/downloads/customer_DECRYPTED.log");
    QFile::remove(output);
    {
        QFile file(input);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    }
    try {
        check(exporter.decrypt(input, cipher) == output);
        check(QFile::exists(output));
    } catch (const hv::Error &) {
        check(!QFile::exists(output));
    }
    return 0;
}
