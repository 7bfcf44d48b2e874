/*
 * Establishes whether the device on a port is still the one found at connect. recordPorts() stores
 * what the system and the scan said of each port, and checkSameDevice() later compares that record
 * with a fresh look at the system and a fresh identify request. identifyOnPort() is such a
 * request: it separates a port that failed, which it throws, from a device that stayed quiet,
 * which it returns as an empty result. The reader and the request are passed in as functions, so
 * the comparison itself touches no hardware directly.
 */
#include "updator/product_identity.h"

#include "flashing/flash_failure_cause.h"
#include "sapi/basecam_messages.h"
#include "sapi/run_on_port.h"
#include "sapi/sapi_requests.h"
#include "serial/port_open_error.h"
#include "services/error.h"
#include "services/logger.h"

namespace hv::updator {

using registry::HalvorineProjectIds;

namespace {
// Zero bytes ahead of the first frame flush whatever partial frame the controller's parser holds
// (as the scan does).
constexpr int kBasecamWakeBytes = 255;

// Rethrowing is the way to reach the exception's text. The pointer must not be null; an exception
// not derived from std::exception gets the general wording.
QString textOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return services::errorText(e);
    } catch (...) {
    }
    return QStringLiteral("an unknown failure");
}
} // namespace

QString disconnectedText(const QString &port)
{
    return QStringLiteral("The product was disconnected from %1").arg(port);
}

QString anotherDeviceText(const QString &port)
{
    return QStringLiteral("Another device now answers on %1; stopping so that it is not flashed").arg(port);
}

// The parameters are taken by value because a coroutine can outlive the caller's arguments once it
// suspends.
QCoro::Task<std::optional<HalvorineProjectIds>> identifyOnPort(QString port, bool basecam, serial::PortOpener opener,
                                                               std::chrono::milliseconds identifyTimeout,
                                                               std::chrono::milliseconds boardInfoTimeout)
{
    sapi::PortOutcome<HalvorineProjectIds> outcome;
    if (basecam) {
        // Held in a named task before the await for the compiler reason given in
        // checkSameDevice().
        QCoro::Task<sapi::PortOutcome<HalvorineProjectIds>> asking = sapi::runOnPort<HalvorineProjectIds>(
            [port] { return sapi::SapiConnection::openBasecam(port); },
            [boardInfoTimeout](sapi::SapiConnection &connection) -> QCoro::Task<HalvorineProjectIds> {
                // Written straight to the port and ahead of the request, since the flush is of use
                // only before the first frame.
                connection.port().write(QByteArray(kBasecamWakeBytes, '\0'));
                // The arrival of a reply is what counts; its content is dropped, hence the
                // constant id returned below.
                co_await connection.channel().request<sapi::BasecamBoardInfo>(
                    sapi::BasecamRequest(sapi::BasecamCommand::boardInfo), boardInfoTimeout, sapi::BasecamCommand::error,
                    sapi::basecamFilter(sapi::BasecamCommand::boardInfo));
                co_return HalvorineProjectIds::BC_MCU_ID;
            });
        outcome = co_await std::move(asking);
    } else {
        QCoro::Task<sapi::PortOutcome<HalvorineProjectIds>> asking = sapi::runOnPort<HalvorineProjectIds>(
            [port, opener] { return sapi::SapiConnection::openSapi(port, opener); },
            [identifyTimeout](sapi::SapiConnection &connection) -> QCoro::Task<HalvorineProjectIds> {
                const auto answer = co_await sapi::requestIdentify(connection.channel(), identifyTimeout);
                co_return registry::projectIdFromNumber(answer->projectIdNumber());
            });
        outcome = co_await std::move(asking);
    }
    if (outcome.value)
        co_return outcome.value;
    // A port that cannot be opened or broke says so; anything else is no answer.
    try {
        // Rethrown to sort the failure by type: an open error or a lost port goes on to the
        // caller, while another standard exception, such as a timeout, becomes an empty result.
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    } catch (const serial::PortOpenError &) {
        throw;
    } catch (const std::exception &) {
        if (flashing::isPortLost(std::current_exception()))
            throw;
    }
    co_return std::nullopt;
}

QList<PortRecord> recordPorts(const QList<sapi::ScanResult> &terminals, const PortIdentityReader &read)
{
    QList<PortRecord> records;
    // A port the system can't describe is still recorded, with an empty identity, and its project
    // id remains to compare by.
    for (const sapi::ScanResult &terminal : terminals)
        records.append(PortRecord{terminal.port, read(terminal.port), terminal.projectId});
    return records;
}

QCoro::Task<PortCheck> checkSameDevice(PortRecord recorded, PortIdentityReader read, IdentifyRequest identify)
{
    // Run both before and after the identify request. The captured references stay valid across
    // the wait because the parameters live in the coroutine's frame.
    const auto compareSystem = [&recorded, &read]() -> std::optional<PortCheck> {
        const std::optional<serial::PortIdentity> now = read(recorded.port);
        if (!now)
            return PortCheck{PortVerdict::gone, QStringLiteral("%1 leads to no device any more").arg(recorded.port)};
        // With no identity recorded at connect there is nothing to compare, so the port merely has
        // to exist.
        if (recorded.system && *now != *recorded.system)
            return PortCheck{PortVerdict::other, QStringLiteral("%1 was %2 at connect, now %3")
                                                     .arg(recorded.port, recorded.system->describe(), now->describe())};
        return std::nullopt;
    };
    // Settled before the request, so that nothing is written to a port that already belongs to
    // another device.
    if (auto changed = compareSystem())
        co_return *changed;

    // A port where nothing was identified at connect is asked through SAPI.
    const bool basecam = recorded.projectId == HalvorineProjectIds::BC_MCU_ID;
    std::optional<HalvorineProjectIds> answer;
    std::exception_ptr failure;
    try {
        // Named, not awaited as a temporary (g++ 12 destroys such temporaries twice).
        QCoro::Task<std::optional<HalvorineProjectIds>> asking = identify(recorded.port, basecam);
        answer = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    // A lost port means the product is gone. Other failures don't prove that a different device is
    // there, so they count as silent and keep their text for the log.
    if (failure) {
        if (flashing::isPortLost(failure))
            co_return PortCheck{PortVerdict::gone, textOf(failure)};
        co_return PortCheck{PortVerdict::silent, textOf(failure)};
    }
    // The name may have been taken while the request ran.
    if (auto changed = compareSystem())
        co_return *changed;
    // Judged after the second comparison, so a changed system identity outranks a missing answer.
    if (!answer)
        co_return PortCheck{PortVerdict::silent, QStringLiteral("no answer to the identify request on %1").arg(recorded.port)};
    // When no project id was recorded, whichever id answers is accepted and the system identity
    // alone decides.
    if (recorded.projectId && *answer != *recorded.projectId)
        co_return PortCheck{PortVerdict::other, QStringLiteral("%1 answered as %2 at connect, now as %3")
                                                    .arg(recorded.port, registry::projectIdName(*recorded.projectId),
                                                         registry::projectIdName(*answer))};
    co_return PortCheck{PortVerdict::same, {}};
}

} // namespace hv::updator
