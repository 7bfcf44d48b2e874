/*
 * Turns a log record into a Sentry event and posts it over HTTP. captureException() draws an event
 * id, has eventFor() build the JSON from the record and the breadcrumbs and tags held at that
 * moment, and has envelope() wrap it for sending. It returns without waiting; the outcome comes
 * later through sendFinished, with the same id. Sending does not clear the breadcrumbs, so the
 * next report carries them again.
 */
#include "services/error_reporter.h"

#include "halvorine/build_settings.h"
#include "services/error.h"
#include "services/logger_names.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

namespace hv::services {

namespace {
const QString kClientName = QStringLiteral("halvorine_update_tool/") + QLatin1String(build::kAppVersion);

QString newId()
{
    // Id128 gives 32 hex digits without braces or hyphens, the form Sentry expects of event and
    // trace ids.
    return QUuid::createUuid().toString(QUuid::Id128);
}

double unixTime(const QDateTime &time)
{
    // Seconds with the milliseconds as a fraction: 1500 ms becomes 1.5.
    return double(time.toMSecsSinceEpoch()) / 1000.0;
}

// "SapiCrcException: bad CRC" -> type "SapiCrcException", value "bad CRC".
std::pair<QString, QString> splitErrorText(const QString &error, const QString &fallbackValue)
{
    // The type part admits no space, so "Cannot read CA file x: no such file" does not match and
    // stays whole. Colons are admitted, so "hv::Error: bad" gives the type "hv::Error". The dot
    // must match line breaks too, or a message of several lines would fail to match.
    static const QRegularExpression typed(QStringLiteral("^([A-Za-z_][A-Za-z0-9_:]*): (.*)$"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const auto match = typed.match(error);
    if (match.hasMatch())
        return {match.captured(1), match.captured(2)};
    // Without a class prefix the type is the generic "Error"; a record with no error text is
    // reported under its log message.
    return {QStringLiteral("Error"), error.isEmpty() ? fallbackValue : error};
}
} // namespace

// The trace id is drawn once here, so all events of this reporter belong to one trace.
ErrorReporter::ErrorReporter(ErrorReportingDsn dsn, double tracesSampleRate, QObject *parent)
    : QObject(parent), m_dsn(std::move(dsn)), m_tracesSampleRate(tracesSampleRate), m_traceId(newId())
{
}

std::optional<ErrorReportingDsn> ErrorReporter::configuredDsn()
{
    QString text = qEnvironmentVariable("HALVORINE_ERROR_REPORTING_DSN");
    if (text.isEmpty())
        text = QString::fromUtf8(build::kErrorReportingDsn);
    // A variable holding only spaces is not empty, so it replaces the built-in DSN above and ends
    // here as none: a way to switch reporting off.
    if (text.trimmed().isEmpty())
        return std::nullopt;
    auto dsn = ErrorReportingDsn::parse(text);
    if (!dsn)
        throw Error(QStringLiteral("The error-reporting DSN is not of the form https://<key>@<host>/<project>"));
    return dsn;
}

void ErrorReporter::addBreadcrumb(const QString &message, const QString &category, const QString &level)
{
    m_breadcrumbs.push_back(QJsonObject{
        {QStringLiteral("timestamp"), unixTime(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("message"), message},
        {QStringLiteral("category"), category},
        {QStringLiteral("level"), level},
    });
    // Each call adds one entry, so dropping the oldest one is enough to keep the limit.
    if (m_breadcrumbs.size() > size_t(kMaxBreadcrumbs))
        m_breadcrumbs.pop_front();
}

QJsonObject ErrorReporter::eventFor(const LogRecord &record, const QString &eventId) const
{
    const auto [type, value] = splitErrorText(record.error, record.message);
    QJsonArray frames;
    // The tracker lists frames oldest call first; stack traces are written innermost first.
    const QStringList traceLines = record.stackTrace.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Walked backwards: a trace of "inner", "outer" becomes the frames "outer", "inner". Each line
    // goes whole into the function field, without its indentation.
    for (auto it = traceLines.crbegin(); it != traceLines.crend(); ++it)
        frames.append(QJsonObject{{QStringLiteral("function"), it->trimmed()}});
    QJsonObject exception{{QStringLiteral("type"), type}, {QStringLiteral("value"), value}};
    if (!frames.isEmpty())
        exception.insert(QStringLiteral("stacktrace"), QJsonObject{{QStringLiteral("frames"), frames}});

    QJsonArray crumbs;
    for (const QJsonObject &crumb : m_breadcrumbs)
        crumbs.append(crumb);
    QJsonObject tags;
    for (auto it = m_tags.cbegin(); it != m_tags.cend(); ++it)
        tags.insert(it.key(), it.value());

    // A record without a valid time is stamped with the present. The span id is half of a fresh
    // id, because Sentry's span ids have 16 hex digits against 32 for a trace id.
    return QJsonObject{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("timestamp"), unixTime(record.time.isValid() ? record.time.toUTC() : QDateTime::currentDateTimeUtc())},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), QStringLiteral("error")},
        {QStringLiteral("logger"), record.logger},
        {QStringLiteral("release"), QStringLiteral("halvorine_update_tool@") + QLatin1String(build::kAppVersion)},
        {QStringLiteral("environment"), build::kDebugBuild ? QStringLiteral("debug") : QStringLiteral("production")},
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("formatted"), record.message}}},
        {QStringLiteral("exception"), QJsonObject{{QStringLiteral("values"), QJsonArray{exception}}}},
        {QStringLiteral("breadcrumbs"), QJsonObject{{QStringLiteral("values"), crumbs}}},
        {QStringLiteral("tags"), tags},
        {QStringLiteral("contexts"),
         QJsonObject{
             {QStringLiteral("trace"), QJsonObject{{QStringLiteral("trace_id"), m_traceId},
                                                   {QStringLiteral("span_id"), newId().left(16)}}},
             {QStringLiteral("os"), QJsonObject{{QStringLiteral("name"), QSysInfo::productType()},
                                                {QStringLiteral("version"), QSysInfo::productVersion()}}},
         }},
        {QStringLiteral("sdk"), QJsonObject{{QStringLiteral("name"), QStringLiteral("halvorine_update_tool")},
                                            {QStringLiteral("version"), QLatin1String(build::kAppVersion)}}},
    };
}

QByteArray ErrorReporter::envelope(const QJsonObject &event, const QString &eventId) const
{
    const QJsonObject header{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("dsn"), m_dsn.text},
        {QStringLiteral("sent_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("trace"),
         QJsonObject{{QStringLiteral("trace_id"), m_traceId},
                     {QStringLiteral("public_key"), m_dsn.publicKey},
                     {QStringLiteral("sample_rate"), QString::number(m_tracesSampleRate)}}},
    };
    // Serialised before the item header, whose length field must be the payload's size in bytes,
    // not in characters.
    const QByteArray payload = QJsonDocument(event).toJson(QJsonDocument::Compact);
    const QJsonObject itemHeader{{QStringLiteral("type"), QStringLiteral("event")},
                                 {QStringLiteral("length"), payload.size()},
                                 {QStringLiteral("content_type"), QStringLiteral("application/json")}};
    // An envelope is split at line breaks: its header, the item header, then the payload. Compact
    // JSON holds no raw line break, so each part stays on one line; indented output would break
    // the headers apart.
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n' +
           QJsonDocument(itemHeader).toJson(QJsonDocument::Compact) + '\n' + payload + '\n';
}

void ErrorReporter::captureException(const LogRecord &record)
{
    const QString eventId = newId();
    QNetworkRequest request(m_dsn.envelopeUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-sentry-envelope"));
    request.setRawHeader("X-Sentry-Auth",
                         QStringLiteral("Sentry sentry_version=7, sentry_client=%1, sentry_key=%2")
                             .arg(kClientName, m_dsn.publicKey)
                             .toUtf8());
    // A transfer that stalls for 30 seconds is aborted, which also ends in finished, so
    // sendFinished(false, ...) still follows.
    request.setTransferTimeout(30000);
    QNetworkReply *reply = m_network.post(request, envelope(eventFor(record, eventId), eventId));
    // With this as the context object the connection ends when the reporter is destroyed, so the
    // lambda cannot run on a dead reporter.
    connect(reply, &QNetworkReply::finished, this, [this, reply, eventId] {
        // The reply is still emitting its signal, so it is only marked for deletion; error() and
        // errorString() stay usable below.
        reply->deleteLater();
        const bool ok = reply->error() == QNetworkReply::NoError;
        // FINE: below the reporting level, so a failed report never reports itself.
        if (!ok)
            logger(LoggerName::errorReporter).fine(QStringLiteral("Error report not sent: %1").arg(reply->errorString()));
        emit sendFinished(ok, eventId);
    });
}

} // namespace hv::services
