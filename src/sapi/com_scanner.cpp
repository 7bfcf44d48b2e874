#include "sapi/com_scanner.h"

#include "sapi/basecam_messages.h"
#include "sapi/sapi_connection.h"
#include "sapi/sapi_requests.h"
#include "services/logger.h"

#include <QElapsedTimer>

namespace hv::sapi {

namespace {
const services::Logger &log()
{
    static const services::Logger logger(QStringLiteral("COMScanner"));
    return logger;
}

// Zero bytes ahead of the first frame flush whatever partial frame the controller's parser holds.
constexpr int kBasecamWakeBytes = 255;
} // namespace

QCoro::Task<std::optional<registry::HalvorineProjectIds>> probeHalvorine(QString port, ScanOptions options)
{
    log().fine(QStringLiteral("Scanning port %1 as Halvorine").arg(port));
    QElapsedTimer stopwatch;
    stopwatch.start();
    std::unique_ptr<SapiConnection> connection;
    QString failure;
    try {
        connection = SapiConnection::openSapi(port, options.openHalvorine);
        const auto answer = co_await requestIdentify(connection->channel(), options.identifyTimeout);
        const int number = answer->projectIdNumber();
        log().info(QStringLiteral("Port %1 responded as Halvorine targetId=%2").arg(port).arg(number));
        connection->close();
        co_return registry::projectIdFromNumber(number);
    } catch (const std::exception &e) {
        failure = services::errorText(e);
    }
    if (connection)
        connection->close();
    log().fine(QStringLiteral("Port %1 not Halvorine after %2ms: %3").arg(port).arg(stopwatch.elapsed()).arg(failure));
    co_return std::nullopt;
}

QCoro::Task<bool> probeBasecam(QString port, ScanOptions options)
{
    log().fine(QStringLiteral("Scanning port %1 as Basecam").arg(port));
    QElapsedTimer stopwatch;
    stopwatch.start();
    std::unique_ptr<SapiConnection> connection;
    QString failure;
    try {
        connection = SapiConnection::openBasecam(port, options.openBasecam);
        connection->port().write(QByteArray(kBasecamWakeBytes, '\0'));
        co_await connection->channel().request<BasecamBoardInfo>(
            BasecamRequest(BasecamCommand::boardInfo), options.boardInfoTimeout, BasecamCommand::error,
            basecamFilter(BasecamCommand::boardInfo));
        log().info(QStringLiteral("Port %1 responded as Basecam").arg(port));
        connection->close();
        co_return true;
    } catch (const std::exception &e) {
        failure = services::errorText(e);
    }
    if (connection)
        connection->close();
    log().fine(QStringLiteral("Port %1 not Basecam after %2ms: %3").arg(port).arg(stopwatch.elapsed()).arg(failure));
    co_return false;
}

QCoro::Task<ScanResult> scanPort(QString port, ScanOptions options)
{
    if (const auto projectId = co_await probeHalvorine(port, options))
        co_return ScanResult{port, projectId};
    if (co_await probeBasecam(port, options))
        co_return ScanResult{port, registry::HalvorineProjectIds::BC_MCU_ID};
    log().info(QStringLiteral("Port %1 did not respond as known device").arg(port));
    co_return ScanResult{port, std::nullopt};
}

QCoro::Task<QList<ScanResult>> scanAllPorts(ScanOptions options)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QStringList ports = options.listPorts();
    log().info(QStringLiteral("Scanning %1 serial port(s)").arg(ports.size()));
    QList<ScanResult> results;
    for (const QString &port : ports) {
        QElapsedTimer portStopwatch;
        portStopwatch.start();
        ScanResult result = co_await scanPort(port, options);
        log().fine(QStringLiteral("Port %1 scan finished in %2ms with projectId=%3")
                       .arg(port)
                       .arg(portStopwatch.elapsed())
                       .arg(result.projectId ? registry::projectIdText(*result.projectId) : QStringLiteral("null")));
        results.append(std::move(result));
    }
    log().info(QStringLiteral("Completed serial scan of %1 port(s) in %2ms").arg(ports.size()).arg(stopwatch.elapsed()));
    co_return results;
}

} // namespace hv::sapi
