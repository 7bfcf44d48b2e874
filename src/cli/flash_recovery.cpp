/*
 * Turns the flash command's port and recovery options into a job that can be run. checkPortOptions
 * compares the options as typed, flashRequestFromOptions checks them against the target and fills
 * in defaults, and resolveFlashJob awaits the search for real ports. Each returns a Step that
 * carries either the result or an Ended with the exit code, the error line having been printed
 * already.
 */
#include "cli/flash_recovery.h"

#include "cli/console.h"
#include "cli/exit_code.h"
#include "cli/platform_words.h"
#include "serial/port_open_error.h"
#include "services/logger_names.h"

namespace hv::cli {

using flashing::McuRecoveryMode;

namespace {
const QString kRecovery = QStringLiteral("recovery");
const QString kGcuPort = QStringLiteral("gcu-port");
const QString &kAuto = flashing::kAutoPort;
} // namespace

void addRecoveryOptions(CommandOptions &options)
{
    options.addValue(kRecovery, QChar(),
                     QStringLiteral("Basecam controller recovery: disabled, manual or auto."),
                     QStringLiteral("disabled"));
    options.addValue(kGcuPort, QChar(), QStringLiteral("GCU %1 or \"auto\" (with --recovery auto).").arg(platformWords().port));
}

QStringList recoveryHelpLines()
{
    return {QStringLiteral("Recovery of the Basecam controller (target 11), only when instructed by customer support:"),
            QStringLiteral("  --recovery manual  The controller already sits in its bootloader; flash it straight away."),
            QStringLiteral("  --recovery auto    The gimbal control unit resets the controller into its bootloader"),
            QStringLiteral("                     (--gcu-port PORT, or \"auto\" to find the control unit by scanning)."),
            QStringLiteral("  Both need the controller's port given with --port."),
            QString()};
}

namespace {
// Two spellings of one port must match. On Windows case is ignored, so "com3" equals "COM3";
// elsewhere both names go through portDeviceNode before they are compared.
bool samePort(const QString &a, const QString &b)
{
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return serial::portDeviceNode(a) == serial::portDeviceNode(b);
#endif
}
} // namespace

Step<> checkPortOptions(const CommandOptions &options)
{
    const std::optional<QString> port = options.value(QStringLiteral("port"));
    const std::optional<QString> gcuPort = options.value(kGcuPort);
    if (port && port->trimmed().isEmpty()) {
        printErr(QStringLiteral("Error: --port must name a port or \"auto\"; it is empty."));
        return Ended{ExitCode::usage};
    }
    if (gcuPort && gcuPort->trimmed().isEmpty()) {
        printErr(QStringLiteral("Error: --gcu-port must name a port or \"auto\"; it is empty."));
        return Ended{ExitCode::usage};
    }
    // "auto" on either side is left out, since it names no port until the scan has run. Both
    // options may therefore be "auto" here.
    if (port && gcuPort && *port != kAuto && *gcuPort != kAuto && samePort(*port, *gcuPort)) {
        printErr(QStringLiteral("Error: --gcu-port names the controller's own port (%1); the gimbal control unit has a port "
                                "of its own.")
                     .arg(*port));
        return Ended{ExitCode::usage};
    }
    return {};
}

// The order of the checks decides which error the user sees: first the mode's name, then a stray
// --gcu-port, then the target, then the port. A missing --port counts as "auto", so "--recovery
// manual" without it is refused by the last check.
Step<flashing::ManualFlashRequest> flashRequestFromOptions(const CommandOptions &options, registry::HalvorineProjectIds target)
{
    flashing::ManualFlashRequest request;
    request.target = target;
    request.portOption = options.value(QStringLiteral("port")).value_or(kAuto);
    const QString modeName = options.value(kRecovery).value_or(QStringLiteral("disabled"));
    const auto mode = flashing::mcuRecoveryModeFromName(modeName);
    if (!mode) {
        printErr(QStringLiteral("Error: --recovery must be disabled, manual or auto."));
        return Ended{ExitCode::usage};
    }
    request.recovery = *mode;
    // Comes before the return for mode disabled, so that --gcu-port without --recovery is refused
    // instead of being silently ignored.
    if (options.isSet(kGcuPort) && request.recovery != McuRecoveryMode::automatic) {
        printErr(QStringLiteral("Error: --gcu-port is used only with --recovery auto."));
        return Ended{ExitCode::usage};
    }
    // An ordinary flash ends here: it may have any target, may leave the port to the scan, and
    // keeps the request's default gcuPortOption.
    if (request.recovery == McuRecoveryMode::disabled)
        return request;
    if (target != registry::HalvorineProjectIds::BC_MCU_ID) {
        printErr(QStringLiteral("Error: --recovery applies only to the Basecam controller (target 11)."));
        return Ended{ExitCode::usage};
    }
    if (request.portOption == kAuto) {
        printErr(QStringLiteral("Error: --recovery %1 needs the controller's port: give it with --port.").arg(modeName));
        return Ended{ExitCode::usage};
    }
    // In mode manual this stores "auto", because --gcu-port was refused above; only mode automatic
    // can carry a named port.
    request.gcuPortOption = options.value(kGcuPort).value_or(kAuto);
    return request;
}

// The request is taken by value so that it lives in the coroutine's frame and is still valid after
// the wait, when the error text reads its target.
QCoro::Task<Step<flashing::ManualFlashJob>> resolveFlashJob(flashing::ManualFlashRequest request)
{
    const auto showPort = [](const QString &port) { printOut(QStringLiteral("Port: %1").arg(port)); };
    QCoro::Task<flashing::ManualFlashResolution> resolving =
        flashing::resolveManualFlash(request, flashing::ManualFlashResolvers::scanning(services::LoggerName::cli), showPort);
    flashing::ManualFlashResolution resolution = co_await std::move(resolving);
    // The job may be read only after this switch: both missing-port cases end the command, and
    // only none goes on to dereference resolution.job.
    switch (resolution.missing) {
    case flashing::ManualFlashMissing::port:
        printErr(QStringLiteral("Error: could not find a suitable COM port for target %1.").arg(registry::projectIdNumber(request.target)));
        co_return Ended{ExitCode::deviceUnreachable};
    case flashing::ManualFlashMissing::gcuPort:
        printErr(QStringLiteral("Error: ") + flashing::gcuPortNotFoundText());
        co_return Ended{ExitCode::deviceUnreachable};
    case flashing::ManualFlashMissing::none:
        break;
    }
    // gcuPort is dereferenced in mode automatic alone; in the other modes no control unit takes
    // part.
    if (resolution.job->recovery == McuRecoveryMode::automatic)
        printOut(QStringLiteral("GCU port: %1").arg(*resolution.job->gcuPort));
    co_return std::move(*resolution.job);
}

} // namespace hv::cli
