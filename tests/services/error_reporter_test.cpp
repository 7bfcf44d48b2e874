// The error-reporting client against a real HTTPS receiver on 127.0.0.1.
#include "services/ca_certificates.h"
#include "services/error.h"
#include "services/error_reporter.h"
#include "services/logger.h"
#include "services/logging_service.h"
#include "support/https_test_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>

using hv::services::ErrorReporter;
using hv::services::ErrorReportingDsn;
using hv::services::Logger;
using hv::services::LoggingService;

namespace {

TEST(ErrorReportingDsn, ParsesTheServiceAddress)
{
    struct Case {
        QString dsn;
        QString key;
        QString project;
        QString endpoint; // empty: rejected
    };
    const std::vector<Case> cases = {
        {"https://abc123@o1.ingest.example.io/4501", "abc123", "4501", "https://o1.ingest.example.io/api/4501/envelope/"},
        {"https://k@127.0.0.1:8443/7", "k", "7", "https://127.0.0.1:8443/api/7/envelope/"},
        {"https://k@host/sub/path/42/", "k", "42", "https://host/sub/path/api/42/envelope/"},
        {"https://host/42", "", "", ""},      // no public key
        {"https://k@host", "", "", ""},       // no project
        {"ftp://k@host/1", "", "", ""},
        {"not a dsn", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dsn.toStdString());
        const auto dsn = ErrorReportingDsn::parse(c.dsn);
        if (c.endpoint.isEmpty()) {
            EXPECT_FALSE(dsn.has_value());
            continue;
        }
        ASSERT_TRUE(dsn.has_value());
        EXPECT_EQ(dsn->publicKey, c.key);
        EXPECT_EQ(dsn->projectId, c.project);
        EXPECT_EQ(dsn->envelopeUrl.toString(), c.endpoint);
    }
}

TEST(ErrorReporter, ConfiguredDsnComesFromTheEnvironmentFirst)
{
    qputenv("HALVORINE_ERROR_REPORTING_DSN", "https://envkey@127.0.0.1/9");
    EXPECT_EQ(ErrorReporter::configuredDsn()->publicKey, QStringLiteral("envkey"));
    qputenv("HALVORINE_ERROR_REPORTING_DSN", "nonsense");
    EXPECT_THROW(ErrorReporter::configuredDsn(), hv::Error);
    qunsetenv("HALVORINE_ERROR_REPORTING_DSN");
    EXPECT_FALSE(ErrorReporter::configuredDsn().has_value()); // the build's default is empty: reporting off
}

// Runs the event loop until the reporter finishes a send, with a hard time-out.
std::optional<bool> nextSend(ErrorReporter &reporter, int timeoutMs = 15000)
{
    std::optional<bool> result;
    QEventLoop loop;
    QObject::connect(&reporter, &ErrorReporter::sendFinished, &loop, [&](bool ok) {
        result = ok;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return result;
}

QList<QJsonObject> envelopeLines(const QJsonObject &request)
{
    QList<QJsonObject> lines;
    const QByteArray body = QByteArray::fromBase64(request[QStringLiteral("body")].toString().toLatin1());
    for (const QByteArray &line : body.split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

TEST(ErrorReporter, SendsSevereRecordsAsEnvelopesOverVerifiedTls)
{
    hv::testing::HttpsTestServer server;
    ASSERT_GT(server.port(), 0);
    const auto dsn = ErrorReportingDsn::parse(QStringLiteral("https://pubkey123@127.0.0.1:%1/42").arg(server.port()));
    ASSERT_TRUE(dsn);
    const Logger log(QStringLiteral("Flasher"));

    // The test CA is not trusted yet: the certificate is checked, so nothing arrives.
    {
        auto untrusting = std::make_shared<ErrorReporter>(*dsn, 1.0);
        LoggingService::instance().setErrorReportSink(untrusting);
        log.severe(QStringLiteral("before trust"), QStringLiteral("E: x"));
        EXPECT_EQ(nextSend(*untrusting), false);
        EXPECT_TRUE(server.requests().isEmpty());
    }

    // Start-up trusts the extra CAs before any connection is made; a new client does the same here.
    EXPECT_EQ(hv::services::installExtraCaCertificates(server.caFile()), 1);
    auto reporter = std::make_shared<ErrorReporter>(*dsn, 1.0);
    reporter->setTag(QStringLiteral("user_type"), QStringLiteral("customer"));
    LoggingService::instance().setErrorReportSink(reporter);
    log.fine(QStringLiteral("too fine to report"));
    log.info(QStringLiteral("connected"));
    log.warning(QStringLiteral("retrying"));
    log.severe(QStringLiteral("flash failed"), QStringLiteral("SapiCrcException: bad CRC in block 7"),
               QStringLiteral("flashBlock(7)\nflashImage()\nmain()"));
    EXPECT_EQ(nextSend(*reporter), true);
    LoggingService::instance().setErrorReportSink(nullptr);

    const QList<QJsonObject> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests.first();
    EXPECT_EQ(request[QStringLiteral("path")].toString(), QStringLiteral("/api/42/envelope/"));
    const QString auth = request[QStringLiteral("headers")][QStringLiteral("x-sentry-auth")].toString();
    EXPECT_TRUE(auth.startsWith(QStringLiteral("Sentry sentry_version=7,"))) << auth.toStdString();
    EXPECT_TRUE(auth.contains(QStringLiteral("sentry_key=pubkey123"))) << auth.toStdString();

    const QList<QJsonObject> lines = envelopeLines(request);
    ASSERT_EQ(lines.size(), 3);
    const QJsonObject header = lines[0], item = lines[1], event = lines[2];
    EXPECT_EQ(header[QStringLiteral("event_id")], event[QStringLiteral("event_id")]);
    EXPECT_EQ(header[QStringLiteral("event_id")].toString().size(), 32);
    EXPECT_EQ(header[QStringLiteral("trace")][QStringLiteral("sample_rate")].toString(), QStringLiteral("1"));
    EXPECT_EQ(item[QStringLiteral("type")].toString(), QStringLiteral("event"));
    EXPECT_EQ(item[QStringLiteral("length")].toInt(), QJsonDocument(event).toJson(QJsonDocument::Compact).size());

    const QJsonObject exception = event[QStringLiteral("exception")][QStringLiteral("values")][0].toObject();
    EXPECT_EQ(exception[QStringLiteral("type")].toString(), QStringLiteral("SapiCrcException"));
    EXPECT_EQ(exception[QStringLiteral("value")].toString(), QStringLiteral("bad CRC in block 7"));
    QStringList frames;
    for (const QJsonValue &frame : exception[QStringLiteral("stacktrace")][QStringLiteral("frames")].toArray())
        frames << frame[QStringLiteral("function")].toString();
    EXPECT_EQ(frames, (QStringList{"main()", "flashImage()", "flashBlock(7)"}));
    EXPECT_EQ(event[QStringLiteral("tags")][QStringLiteral("user_type")].toString(), QStringLiteral("customer"));
    EXPECT_EQ(event[QStringLiteral("message")][QStringLiteral("formatted")].toString(), QStringLiteral("flash failed"));

    QStringList crumbs;
    for (const QJsonValue &crumb : event[QStringLiteral("breadcrumbs")][QStringLiteral("values")].toArray())
        crumbs << crumb[QStringLiteral("level")].toString() + QLatin1Char(':') + crumb[QStringLiteral("message")].toString();
    EXPECT_EQ(crumbs, (QStringList{"info:connected", "warning:retrying", "error:flash failed"}));
}

TEST(ErrorReporter, KeepsOnlyTheNewestBreadcrumbs)
{
    ErrorReporter reporter(*ErrorReportingDsn::parse(QStringLiteral("https://k@127.0.0.1:9/1")), 1.0);
    for (int i = 0; i < ErrorReporter::kMaxBreadcrumbs + 5; ++i)
        reporter.addBreadcrumb(QString::number(i), QStringLiteral("c"), QStringLiteral("info"));
    const QJsonArray crumbs = reporter.eventFor({}, QStringLiteral("id"))[QStringLiteral("breadcrumbs")][QStringLiteral("values")].toArray();
    ASSERT_EQ(crumbs.size(), ErrorReporter::kMaxBreadcrumbs);
    EXPECT_EQ(crumbs.first()[QStringLiteral("message")].toString(), QStringLiteral("5"));
    // Plain error texts keep their words as the value.
    hv::services::LogRecord record;
    record.message = QStringLiteral("m");
    record.error = QStringLiteral("something broke: badly");
    const QJsonObject exception =
        reporter.eventFor(record, QStringLiteral("id"))[QStringLiteral("exception")][QStringLiteral("values")][0].toObject();
    EXPECT_EQ(exception[QStringLiteral("type")].toString(), QStringLiteral("Error"));
    EXPECT_EQ(exception[QStringLiteral("value")].toString(), QStringLiteral("something broke: badly"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
