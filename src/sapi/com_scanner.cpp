#include "sapi/com_scanner.h"

#include "sapi/basecam_messages.h"
#include "sapi/run_on_port.h"
#include "sapi/sapi_connection.h"
#include "sapi/sapi_requests.h"
#include "services/logger_names.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace hv::sapi {

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::comScanner);
}

// Zero bytes ahead of the first frame flush whatever partial frame the controller's parser holds.
constexpr int kBasecamWakeBytes = 255;

// One probe of a port as one kind of device: the work's answer, or none after logging why not.
template <typename T>
QCoro::Task<PortOutcome<T>> probe(QString port, QString kind, ConnectionOpener open, PortWork<T> work)
{
    log().fine(QStringLiteral("Scanning port %1 as %2").arg(port, kind));
    QElapsedTimer stopwatch;
    stopwatch.start();
    QCoro::Task<PortOutcome<T>> attempt = runOnPort<T>(std::move(open), std::move(work));
    PortOutcome<T> outcome = co_await std::move(attempt);
    if (!outcome.value)
        log().fine(QStringLiteral("Port %1 not %2 after %3ms: %4")
                       .arg(port, kind, QString::number(stopwatch.elapsed()), outcome.failure));
    co_return outcome;
}

// Why the port could not be opened, when that is what ended the probe.
std::optional<serial::PortOpenFailure> openFailureOf(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const serial::PortOpenError &e) {
        return e.failure();
    } catch (...) {
    }
    return std::nullopt;
}

QCoro::Task<PortOutcome<int>> identify(QString port, ScanServices options)
{
    return probe<int>(
        port, QStringLiteral("Halvorine"),
        [port, opener = options.openHalvorine] { return SapiConnection::openSapi(port, opener); },
        [port, timeout = options.identifyTimeout](SapiConnection &connection) -> QCoro::Task<int> {
            const auto answer = co_await requestIdentify(connection.channel(), timeout);
            const int number = answer->projectIdNumber();
            log().info(QStringLiteral("Port %1 responded as Halvorine targetId=%2").arg(port, QString::number(number)));
            co_return number;
        });
}
} // namespace

QCoro::Task<std::optional<registry::HalvorineProjectIds>> probeHalvorine(QString port, ScanServices options)
{
    QCoro::Task<PortOutcome<int>> probing = identify(port, std::move(options));
    const PortOutcome<int> outcome = co_await std::move(probing);
    if (!outcome.value)
        co_return std::nullopt;
    co_return registry::projectIdFromNumber(*outcome.value);
}

QCoro::Task<bool> probeBasecam(QString port, ScanServices options)
{
    QCoro::Task<PortOutcome<bool>> probing = probe<bool>(
        port, QStringLiteral("Basecam"),
        [port, opener = options.openBasecam] { return SapiConnection::openBasecam(port, opener); },
        [port, timeout = options.boardInfoTimeout](SapiConnection &connection) -> QCoro::Task<bool> {
            connection.port().write(QByteArray(kBasecamWakeBytes, '\0'));
            co_await connection.channel().request<BasecamBoardInfo>(BasecamRequest(BasecamCommand::boardInfo), timeout,
                                                                    BasecamCommand::error,
                                                                    basecamFilter(BasecamCommand::boardInfo));
            log().info(QStringLiteral("Port %1 responded as Basecam").arg(port));
            co_return true;
        });
    const PortOutcome<bool> answered = co_await std::move(probing);
    co_return answered.value.has_value();
}

QCoro::Task<bool> probeBootloader(QString port, ScanServices options)
{
    constexpr char kSync = 0x7F;
    constexpr char kAck = 0x79;
    constexpr char kNack = 0x1F;
    log().fine(QStringLiteral("Scanning port %1 as STM32 bootloader").arg(port));
    QElapsedTimer stopwatch;
    stopwatch.start();
    std::unique_ptr<serial::BytePort> link;
    std::optional<char> answer;
    QString failure = QStringLiteral("no answer within %1ms").arg(options.bootloaderSyncTimeout.count());
    try {
        link = options.openBootloader(port);
        QTimer wait;
        wait.setSingleShot(true);
        wait.setTimerType(Qt::PreciseTimer);
        QObject::connect(link.get(), &serial::BytePort::bytesArrived, &wait, [&](const QByteArray &bytes) {
            if (!answer && !bytes.isEmpty()) {
                answer = bytes.front();
                wait.start(0);
            }
        });
        QObject::connect(link.get(), &serial::BytePort::failed, &wait, [&](const QString &reason) {
            failure = reason;
            wait.start(0);
        });
        wait.start(options.bootloaderSyncTimeout);
        link->write(QByteArray(1, kSync));
        // Awaited as a timer, not through its timeout signal (see serial/line_quiet.cpp).
        co_await wait;
    } catch (const std::exception &e) {
        failure = services::errorTextForm(e);
    }
    if (link)
        serial::closePort(link.get());
    const bool found = answer == kAck || answer == kNack;
    if (found)
        log().info(QStringLiteral("Port %1 responded as STM32 bootloader (0x%2)")
                       .arg(port, QString::number(static_cast<unsigned char>(*answer), 16)));
    else
        log().fine(QStringLiteral("Port %1 not STM32 bootloader after %2ms: %3")
                       .arg(port, QString::number(stopwatch.elapsed()),
                            answer ? QStringLiteral("answered 0x%1")
                                         .arg(QString::number(static_cast<unsigned char>(*answer), 16))
                                   : failure));
    co_return found;
}

QCoro::Task<ScanResult> scanPort(QString port, ScanServices options)
{
    QCoro::Task<PortOutcome<int>> identifying = identify(port, options);
    const PortOutcome<int> identified = co_await std::move(identifying);
    if (identified.value)
        co_return ScanResult{port, registry::projectIdFromNumber(*identified.value)};
    // A port that cannot be opened at one line rate cannot be opened at the other either.
    if (auto failure = openFailureOf(identified.error)) {
        log().info(QStringLiteral("Port %1 could not be opened: %2").arg(port, failure->reason));
        co_return ScanResult{port, std::nullopt, std::move(failure)};
    }
    if (co_await probeBasecam(port, options))
        co_return ScanResult{port, registry::HalvorineProjectIds::BC_MCU_ID};
    // Neither protocol answered: a controller whose flash was erased sits in its bootloader.
    if (co_await probeBootloader(port, options)) {
        ScanResult result{port, std::nullopt};
        result.bootloader = true;
        co_return result;
    }
    log().info(QStringLiteral("Port %1 did not respond as known device").arg(port));
    co_return ScanResult{port, std::nullopt};
}

namespace {
// One port's scan with its own stopwatch, so its line says how long that port took even while
// the other ports are probed at the same time.
QCoro::Task<ScanResult> timedScan(QString port, ScanServices options)
{
    QElapsedTimer portStopwatch;
    portStopwatch.start();
    ScanResult result = co_await scanPort(port, std::move(options));
    log().fine(QStringLiteral("Port %1 scan finished in %2ms with projectId=%3%4")
                   .arg(port, QString::number(portStopwatch.elapsed()),
                        result.projectId ? registry::projectIdText(*result.projectId) : QStringLiteral("null"),
                        result.bootloader ? QStringLiteral(" (STM32 bootloader)") : QString()));
    co_return result;
}
} // namespace

QCoro::Task<QList<ScanResult>> scanAllPorts(ScanServices options)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Each device once, whatever names lead to it: two probes of one terminal at the same time
    // would each save the line settings the other had just set, and leave it raw.
    const QStringList ports = serial::onePerDevice(options.listPorts());
    log().info(QStringLiteral("Scanning %1 serial port(s)").arg(ports.size()));
    // Every port is probed at once (each still tries SAPI first, then the Basecam probe), so a
    // scan takes about one port's probe time however many silent ports the machine lists. The
    // tasks start as they are made and are collected in listing order.
    std::vector<QCoro::Task<ScanResult>> scans;
    scans.reserve(std::size_t(ports.size()));
    for (const QString &port : ports)
        scans.push_back(timedScan(port, options));
    QList<ScanResult> results;
    for (QCoro::Task<ScanResult> &scan : scans)
        results.append(co_await std::move(scan));
    log().info(QStringLiteral("Completed serial scan of %1 port(s) in %2ms").arg(ports.size()).arg(stopwatch.elapsed()));
    co_return results;
}

} // namespace hv::sapi
