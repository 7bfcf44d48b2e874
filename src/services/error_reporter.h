#pragma once

#include "services/error_reporting_dsn.h"
#include "services/logging_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>

#include <deque>

namespace hv::services {

// Client of the hosted error-tracking service: keeps breadcrumbs and sends exception events as
// envelopes (POST <dsn host>/api/<project>/envelope/ with the X-Sentry-Auth header).
class ErrorReporter : public QObject, public ErrorReportSink {
    Q_OBJECT
public:
    static constexpr int kMaxBreadcrumbs = 100;

    ErrorReporter(ErrorReportingDsn dsn, double tracesSampleRate, QObject *parent = nullptr);

    // The DSN from HALVORINE_ERROR_REPORTING_DSN, else the build setting; none when both are
    // empty (reporting off). Throws hv::Error when the DSN is malformed.
    static std::optional<ErrorReportingDsn> configuredDsn();

    void addBreadcrumb(const QString &message, const QString &category, const QString &level) override;
    void captureException(const LogRecord &record) override;
    void setTag(const QString &key, const QString &value) { m_tags.insert(key, value); }

    const ErrorReportingDsn &dsn() const { return m_dsn; }
    double tracesSampleRate() const { return m_tracesSampleRate; }
    // The event as it would be sent now (for tests and diagnostics).
    QJsonObject eventFor(const LogRecord &record, const QString &eventId) const;

signals:
    // A send finished; ok is false on a network or HTTP error.
    void sendFinished(bool ok, const QString &eventId);

private:
    QByteArray envelope(const QJsonObject &event, const QString &eventId) const;

    ErrorReportingDsn m_dsn;
    double m_tracesSampleRate;
    QString m_traceId;
    QNetworkAccessManager m_network;
    std::deque<QJsonObject> m_breadcrumbs;
    QMap<QString, QString> m_tags;
};

} // namespace hv::services
