#include "services/ca_certificates.h"

#include "services/error.h"

#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace hv::services {

int installExtraCaCertificates()
{
    const QString file = qEnvironmentVariable("HALVORINE_CA_FILE");
    return file.isEmpty() ? 0 : installExtraCaCertificates(file);
}

int installExtraCaCertificates(const QString &pemFile)
{
    // Only a regular file of a sane size: a device (/dev/zero), a pipe or a huge file would
    // otherwise be read without end before the first command runs.
    const QFileInfo info(pemFile);
    if (!info.exists())
        throw Error(QStringLiteral("Cannot read CA file %1: no such file").arg(pemFile));
    if (!info.isFile())
        throw Error(QStringLiteral("Cannot read CA file %1: it is not a regular file").arg(pemFile));
    if (info.size() > kLargestCaFileSize)
        throw Error(QStringLiteral("Cannot read CA file %1: it is %2 bytes, more than the limit of %3 bytes")
                        .arg(pemFile, QString::number(info.size()), QString::number(kLargestCaFileSize)));
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read CA file %1: %2").arg(pemFile, file.errorString()));
    // Read with the limit as well: the file may have grown, or been swapped, since it was looked at.
    const QByteArray pem = file.read(kLargestCaFileSize + 1);
    if (pem.size() > kLargestCaFileSize)
        throw Error(QStringLiteral("Cannot read CA file %1: it holds more than %2 bytes")
                        .arg(pemFile, QString::number(kLargestCaFileSize)));
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certificates.isEmpty())
        throw Error(QStringLiteral("CA file %1 holds no PEM certificate").arg(pemFile));
    // The default configuration, not a per-request one: a reused connection keeps the CA list
    // of the request that opened it.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
    return int(certificates.size());
}

} // namespace hv::services
