#include "sapi/port_resolution.h"

#include "registry/product_registration.h"
#include "registry/target_registration.h"

namespace hv::sapi {

namespace {
const QString kAuto = QStringLiteral("auto");
}

QCoro::Task<std::optional<QString>> resolvePortForTarget(QString portOption, registry::HalvorineProjectIds target,
                                                        services::Logger logger, ScanOptions options)
{
    if (portOption != kAuto)
        co_return portOption;
    const registry::TargetRegistration *registration = registry::targetRegistrationFor(target);
    if (!registration)
        co_return std::nullopt;
    const QList<registry::HalvorineProjectIds> terminals = registration->terminals;
    const QList<ScanResult> results = co_await scanAllPorts(std::move(options));
    for (const ScanResult &result : results) {
        if (result.projectId && terminals.contains(*result.projectId)) {
            logger.info(QStringLiteral("Auto-resolved port %1 (%2) for target %3")
                            .arg(result.port, registry::projectIdText(*result.projectId),
                                 registry::projectIdText(target)));
            co_return result.port;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> resolveGcuPort(QString portOption, services::Logger logger, ScanOptions options)
{
    if (portOption != kAuto)
        co_return portOption;
    const QSet<registry::HalvorineProjectIds> terminals = registry::gimbalPrimaryTerminals();
    const QList<ScanResult> results = co_await scanAllPorts(std::move(options));
    for (const ScanResult &result : results) {
        if (result.projectId && terminals.contains(*result.projectId)) {
            logger.info(QStringLiteral("Auto-resolved GCU port %1 (%2)")
                            .arg(result.port, registry::projectIdText(*result.projectId)));
            co_return result.port;
        }
    }
    co_return std::nullopt;
}

} // namespace hv::sapi
