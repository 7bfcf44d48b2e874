/*
 * Turns the "auto" port option into a real port name, and passes a given name straight through
 * without scanning. Both public functions choose a set of acceptable project ids, let
 * firstPortAnswering scan for one of them, and log the port they settled on. No match is reported
 * as an empty optional, not as an exception.
 */
#include "sapi/port_resolution.h"

#include "registry/product_registration.h"
#include "registry/target_registration.h"
#include "services/logger_names.h"

namespace hv::sapi {

namespace {

// The first scanned port, in port order, on which one of `terminals` answered.
QCoro::Task<std::optional<ScanResult>> firstPortAnswering(QSet<registry::HalvorineProjectIds> terminals,
                                                          ScanServices options)
{
    // The scan of all ports completes before one is picked, so the choice follows listing order
    // and not which module answered first.
    const QList<ScanResult> results = co_await scanAllPorts(std::move(options));
    for (const ScanResult &result : results) {
        // Ports without a project id are passed over, including one where only a bootloader
        // answered. Callers may therefore dereference projectId on a returned result.
        if (result.projectId && terminals.contains(*result.projectId))
            co_return result;
    }
    co_return std::nullopt;
}
} // namespace

QCoro::Task<std::optional<QString>> resolvePortForTarget(QString portOption, registry::HalvorineProjectIds target,
                                                        QLatin1StringView loggerName, ScanServices options)
{
    if (portOption != kAutoPort)
        co_return portOption;
    // A target without a registration has no terminals to look for, so this returns before any
    // port is opened.
    const registry::TargetRegistration *registration = registry::targetRegistrationFor(target);
    if (!registration)
        co_return std::nullopt;
    const QList<registry::HalvorineProjectIds> &terminals = registration->terminals;
    // Held in a named variable, as in runOnPort, because g++ 12 can destroy an owning co_await
    // temporary twice.
    QCoro::Task<std::optional<ScanResult>> scanning =
        firstPortAnswering({terminals.begin(), terminals.end()}, std::move(options));
    const auto found = co_await std::move(scanning);
    if (!found)
        co_return std::nullopt;
    services::logger(loggerName)
        .info(QStringLiteral("Auto-resolved port %1 (%2) for target %3")
                  .arg(found->port, registry::projectIdText(*found->projectId), registry::projectIdText(target)));
    co_return found->port;
}

QCoro::Task<std::optional<QString>> resolveGcuPort(QString portOption, QLatin1StringView loggerName, ScanServices options)
{
    if (portOption != kAutoPort)
        co_return portOption;
    QCoro::Task<std::optional<ScanResult>> scanning =
        firstPortAnswering(registry::gimbalPrimaryTerminals(), std::move(options));
    const auto found = co_await std::move(scanning);
    if (!found)
        co_return std::nullopt;
    services::logger(loggerName)
        .info(QStringLiteral("Auto-resolved GCU port %1 (%2)").arg(found->port, registry::projectIdText(*found->projectId)));
    co_return found->port;
}

} // namespace hv::sapi
