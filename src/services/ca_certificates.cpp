#include "services/ca_certificates.h"

#include "services/error.h"

#include <QFile>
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
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read CA file %1: %2").arg(pemFile, file.errorString()));
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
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
