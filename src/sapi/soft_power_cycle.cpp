/*
 * Restarts a product over its serial port by sending commands and sitting out a fixed wait after
 * each one, as no answer is awaited. Both public procedures run one coroutine, powerCycle, and
 * differ only in a flag and a logger name; the flag puts powerOff and powerOn ahead of the cache
 * clear. runSoftPowerCycle picks the procedure from the registration's kind, and
 * softPowerCycleLength has to add up the same waits that the chosen branch goes through.
 */
#include "sapi/soft_power_cycle.h"

#include "sapi/sapi_connection.h"
#include "sapi/sapi_requests.h"
#include "services/logger_names.h"

#include "services/precise_wait.h"
#include "services/unsafe_section.h"

namespace hv::sapi {

namespace {

// Whole seconds for the log lines, the fraction dropped: 2500 ms reads "2", while the wait itself
// keeps its milliseconds.
QString seconds(std::chrono::milliseconds wait)
{
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
}

// The announcer is optional and empty by default, so it is tested before the call.
void announce(const SoftPowerCycleWaits &waits, services::WaitKind kind, std::chrono::milliseconds length)
{
    if (waits.announce)
        waits.announce(services::PrescribedWait{kind, length});
}

// Steps common to both procedures; `gimbal` adds the power-off/power-on part.
QCoro::Task<> powerCycle(QString portName, SoftPowerCycleWaits waits, serial::PortOpener opener, bool gimbal,
                         QLatin1StringView loggerName)
{
    const services::Logger &log = services::logger(loggerName);
    log.info(QStringLiteral("Soft power-cycle start on %1").arg(portName));
    // The connection closes the client, then the port, when it goes out of scope on any path.
    const std::unique_ptr<SapiConnection> connection = SapiConnection::openSapi(portName, opener);
    if (gimbal) {
        {
            // Stopping between the two would leave the product switched off.
            services::UnsafeSection section(QStringLiteral("the product is switched off for its restart"),
                                            QStringLiteral("stopping now would leave it off"), waits.afterPowerOff);
            log.info(QStringLiteral("Sending powerOff sysAction"));
            sendSystemAction(connection->channel(), SysAction::powerOff);
            log.info(QStringLiteral("Waiting for %1s after powerOff").arg(seconds(waits.afterPowerOff)));
            // Told before the wait begins, while its full length is still ahead.
            announce(waits, services::WaitKind::switchedOff, waits.afterPowerOff);
            co_await services::waitAtLeast(services::prescribedPause(waits.afterPowerOff));

            log.info(QStringLiteral("Sending powerOn sysAction"));
            // Still inside the block: the section ends only after powerOn has been sent, and the
            // wait that follows runs outside it.
            sendSystemAction(connection->channel(), SysAction::powerOn);
        }
        log.info(QStringLiteral("Waiting for %1s after powerOn").arg(seconds(waits.afterPowerOn)));
        announce(waits, services::WaitKind::switchingOn, waits.afterPowerOn);
        co_await services::waitAtLeast(services::prescribedPause(waits.afterPowerOn));
    }
    log.info(QStringLiteral("Sending firmware Cache Clear command"));
    sendClearVersionCache(connection->channel());
    log.info(QStringLiteral("Waiting for %1s after cache clear command").arg(seconds(waits.afterCacheClear)));
    announce(waits, services::WaitKind::modulesRestarting, waits.afterCacheClear);
    co_await services::waitAtLeast(services::prescribedPause(waits.afterCacheClear));
    log.info(QStringLiteral("Soft power-cycle complete on %1").arg(portName));
}

} // namespace

// Not a coroutine itself: it hands its arguments to powerCycle, which takes them by value so that
// they last across its suspensions.
QCoro::Task<> softPowerCycleGimbal(QString portName, SoftPowerCycleWaits waits, serial::PortOpener opener)
{
    return powerCycle(std::move(portName), waits, std::move(opener), true, services::LoggerName::softPowerCycleGimbal);
}

QCoro::Task<> softPowerCycleController(QString portName, SoftPowerCycleWaits waits, serial::PortOpener opener)
{
    return powerCycle(std::move(portName), waits, std::move(opener), false,
                      services::LoggerName::softPowerCycleController);
}

std::chrono::milliseconds softPowerCycleLength(registry::SoftPowerCycle kind, const SoftPowerCycleWaits &waits)
{
    // The default waits give 1000 + 10000 + 2500 = 13500 ms for a gimbal. A wait added to
    // powerCycle must be added here too, or the estimate falls short.
    if (kind == registry::SoftPowerCycle::gimbal)
        return waits.afterPowerOff + waits.afterPowerOn + waits.afterCacheClear;
    return waits.afterCacheClear;
}

QCoro::Task<> runSoftPowerCycle(registry::SoftPowerCycle kind, QString portName, services::WaitAnnouncer announce)
{
    SoftPowerCycleWaits waits;
    waits.announce = std::move(announce);
    if (kind == registry::SoftPowerCycle::gimbal)
        return softPowerCycleGimbal(std::move(portName), std::move(waits));
    return softPowerCycleController(std::move(portName), std::move(waits));
}

} // namespace hv::sapi
