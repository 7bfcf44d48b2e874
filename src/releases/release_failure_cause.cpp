/*
 * Turns a caught exception into wording for the user, in three layers: releaseFailureSentence()
 * closes what releaseFailureCause() returns, which words HTTP failures from their status code and
 * takes everything else from errorMessage(). The functions neither log the error nor throw it on.
 */
#include "releases/release_failure_cause.h"

#include "releases/release_errors.h"
#include "services/logger.h"

#include <QMap>

namespace hv::releases {

QString errorMessage(const std::exception &e)
{
    const QString text = services::errorText(e);
    const auto *error = dynamic_cast<const hv::Error *>(&e);
    if (error && !error->isPlain()) {
        const qsizetype colon = text.indexOf(QStringLiteral(": "));
        if (colon > 0)
            return text.mid(colon + 2);
    }
    return text;
}

QString releaseFailureCause(const std::exception &e)
{
    if (const auto *http = dynamic_cast<const ReleaseHttpError *>(&e)) {
        static const QMap<int, QString> reasons{
            {400, QStringLiteral("bad request")},          {401, QStringLiteral("unauthorized")},
            {403, QStringLiteral("forbidden")},            {404, QStringLiteral("not found")},
            {408, QStringLiteral("request timeout")},      {410, QStringLiteral("gone")},
            {429, QStringLiteral("too many requests")},    {500, QStringLiteral("internal server error")},
            {502, QStringLiteral("bad gateway")},          {503, QStringLiteral("service unavailable")},
            {504, QStringLiteral("gateway timeout")},
        };
        // A code missing from the table yields an empty string, so 418 reads "the server answered
        // 418" without parentheses.
        const QString reason = reasons.value(http->status());
        return reason.isEmpty() ? QStringLiteral("the server answered %1").arg(http->status())
                                : QStringLiteral("the server answered %1 (%2)").arg(http->status()).arg(reason);
    }
    QString cause = errorMessage(e);
    // A sentence's capital goes after the colon ("No progress for ..." -> "no progress for ..."),
    // an abbreviation's stays ("HTTP ...").
    if (cause.size() > 1 && cause[0].isUpper() && cause[1].isLower())
        cause[0] = cause[0].toLower();
    return cause;
}

QString releaseFailureSentence(const std::exception &e)
{
    QString cause = releaseFailureCause(e);
    if (!cause.endsWith(QLatin1Char('.')))
        cause += QLatin1Char('.');
    return cause;
}

} // namespace hv::releases
