/*
 * Turns the user's choice of target, ports and recovery mode into a job that is ready to flash.
 * Scanning and flasher making come in as functions, so the order of the steps stays here while the
 * means can be swapped. The ports are settled first, because a recovery flasher is built around
 * the GCU port, and the first port that stays unknown ends the work with its reason.
 */
#include "flashing/manual_flash_job.h"

#include "flashing/recovery_flasher_factory.h"
#include "sapi/port_resolution.h"

namespace hv::flashing {

using registry::HalvorineProjectIds;

ManualFlashResolvers ManualFlashResolvers::scanning(QLatin1StringView loggerName)
{
    ManualFlashResolvers r;
    // The capture copies the view, not its characters, so the text behind loggerName must outlive
    // these resolvers, as a string literal does.
    r.resolvePort = [loggerName](QString option, HalvorineProjectIds target) {
        return sapi::resolvePortForTarget(std::move(option), target, loggerName);
    };
    r.resolveGcuPort = [loggerName](QString option) { return sapi::resolveGcuPort(std::move(option), loggerName); };
    r.flasherFactory = [](HalvorineProjectIds target, McuRecoveryMode mode,
                          std::optional<QString> gcuPort) -> std::optional<FlasherFactory> {
        if (target != HalvorineProjectIds::BC_MCU_ID)
            return std::nullopt;
        return recoveryFlasherFactory(mode, std::move(gcuPort));
    };
    return r;
}

QString gcuPortNotFoundText()
{
    return QStringLiteral("Could not find a GCU COM port. Connect the gimbal or select a GCU port manually.");
}

QCoro::Task<ManualFlashResolution> resolveManualFlash(ManualFlashRequest request, ManualFlashResolvers resolvers,
                                                      std::function<void(const QString &port)> portFound)
{
    ManualFlashJob job;
    job.target = request.target;
    // A recovery mode chosen for another target is dropped here, which also skips the GCU scan
    // below: automatic with a target other than BC_MCU_ID becomes disabled.
    job.recovery = request.target == HalvorineProjectIds::BC_MCU_ID ? request.recovery : McuRecoveryMode::disabled;
    // A port given by name passes through without a scan, and so does "auto" when no resolver is
    // set.
    std::optional<QString> port = request.portOption;
    // Named, not awaited as temporaries: g++ 12 destroys owning temporaries of a co_await twice.
    if (request.portOption == kAutoPort && resolvers.resolvePort) {
        QCoro::Task<std::optional<QString>> resolving = resolvers.resolvePort(request.portOption, request.target);
        port = co_await std::move(resolving);
    }
    if (!port)
        co_return ManualFlashResolution{std::nullopt, ManualFlashMissing::port};
    job.port = *port;
    if (portFound)
        portFound(job.port);
    if (job.recovery == McuRecoveryMode::automatic) {
        job.gcuPort = request.gcuPortOption;
        if (request.gcuPortOption == kAutoPort && resolvers.resolveGcuPort) {
            QCoro::Task<std::optional<QString>> resolving = resolvers.resolveGcuPort(request.gcuPortOption);
            job.gcuPort = co_await std::move(resolving);
        }
        if (!job.gcuPort)
            co_return ManualFlashResolution{std::nullopt, ManualFlashMissing::gcuPort};
    }
    // Without this resolver the factory stays empty.
    if (resolvers.flasherFactory)
        job.factory = resolvers.flasherFactory(job.target, job.recovery, job.gcuPort);
    co_return ManualFlashResolution{std::move(job), ManualFlashMissing::none};
}

} // namespace hv::flashing
