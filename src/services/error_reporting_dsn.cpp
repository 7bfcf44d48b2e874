/*
 * Splits the text of an error-tracking address into its parts and builds the URL that events are
 * posted to, or gives nothing when a required part is missing.
 */
#include "services/error_reporting_dsn.h"

namespace hv::services {

std::optional<ErrorReportingDsn> ErrorReportingDsn::parse(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
        url.userName().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString projectId = path.mid(slash + 1);
    if (slash < 0 || projectId.isEmpty())
        return std::nullopt;

    ErrorReportingDsn dsn;
    dsn.publicKey = url.userName();
    dsn.projectId = projectId;
    dsn.text = text.trimmed();
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    // port() is -1 when the text names no port, and setPort(-1) leaves the endpoint without one
    // too.
    endpoint.setPort(url.port());
    // A path of /base/42/ is cut to /base/42, so the project is 42 and the result is
    // /base/api/42/envelope/.
    endpoint.setPath(path.left(slash) + QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"));
    dsn.envelopeUrl = endpoint;
    return dsn;
}

} // namespace hv::services
