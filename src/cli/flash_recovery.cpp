#include "cli/flash_recovery.h"

#include "cli/console.h"
#include "cli/exit_code.h"
#include "flashing/recovery_flasher_factory.h"
#include "sapi/port_resolution.h"
#include "serial/port_open_error.h"
#include "services/logger_names.h"

namespace hv::cli {

using flashing::McuRecoveryMode;

namespace {
const QString kRecovery = QStringLiteral("recovery");
const QString kGcuPort = QStringLiteral("gcu-port");
const QString kAuto = QStringLiteral("auto");
} // namespace

void addRecoveryOptions(CommandOptions &options)
{
    options.addValue(kRecovery, QChar(),
                     QStringLiteral("Basecam controller recovery: disabled, manual or auto."),
                     QStringLiteral("disabled"));
    options.addValue(kGcuPort, QChar(), QStringLiteral("GCU COM port or \"auto\" (with --recovery auto)."));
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
bool samePort(const QString &a, const QString &b)
{
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return serial::portDeviceNode(a) == serial::portDeviceNode(b);
#endif
}
} // namespace

bool portOptionsUsable(const CommandOptions &options)
{
    const std::optional<QString> port = options.value(QStringLiteral("port"));
    const std::optional<QString> gcuPort = options.value(kGcuPort);
    if (port && port->trimmed().isEmpty()) {
        printErr(QStringLiteral("Error: --port must name a port or \"auto\"; it is empty."));
        return false;
    }
    if (gcuPort && gcuPort->trimmed().isEmpty()) {
        printErr(QStringLiteral("Error: --gcu-port must name a port or \"auto\"; it is empty."));
        return false;
    }
    if (port && gcuPort && *port != kAuto && *gcuPort != kAuto && samePort(*port, *gcuPort)) {
        printErr(QStringLiteral("Error: --gcu-port names the controller's own port (%1); the gimbal control unit has a port "
                                "of its own.")
                     .arg(*port));
        return false;
    }
    return true;
}

std::optional<FlashRecovery> recoveryFromOptions(const CommandOptions &options, registry::HalvorineProjectIds target)
{
    FlashRecovery recovery;
    const QString modeName = options.value(kRecovery).value_or(QStringLiteral("disabled"));
    const auto mode = flashing::mcuRecoveryModeFromName(modeName);
    if (!mode) {
        printErr(QStringLiteral("Error: --recovery must be disabled, manual or auto."));
        return std::nullopt;
    }
    recovery.mode = *mode;
    if (options.isSet(kGcuPort) && recovery.mode != McuRecoveryMode::automatic) {
        printErr(QStringLiteral("Error: --gcu-port is used only with --recovery auto."));
        return std::nullopt;
    }
    if (recovery.mode == McuRecoveryMode::disabled)
        return recovery;
    if (target != registry::HalvorineProjectIds::BC_MCU_ID) {
        printErr(QStringLiteral("Error: --recovery applies only to the Basecam controller (target 11)."));
        return std::nullopt;
    }
    if (options.value(QStringLiteral("port")).value_or(kAuto) == kAuto) {
        printErr(QStringLiteral("Error: --recovery %1 needs the controller's port: give it with --port.").arg(modeName));
        return std::nullopt;
    }
    recovery.gcuPortOption = options.value(kGcuPort).value_or(kAuto);
    return recovery;
}

QCoro::Task<std::optional<flashing::FlasherFactory>> recoveryFlasherFactory(FlashRecovery recovery, ExitCode *exitCode)
{
    if (recovery.mode == McuRecoveryMode::disabled)
        co_return std::nullopt;
    std::optional<QString> gcuPort;
    if (recovery.mode == McuRecoveryMode::automatic) {
        gcuPort = co_await sapi::resolveGcuPort(recovery.gcuPortOption, services::LoggerName::cli);
        if (!gcuPort) {
            printErr(QStringLiteral("Error: Could not find a GCU COM port. Connect the gimbal or select a GCU port manually."));
            *exitCode = ExitCode::deviceUnreachable;
            co_return std::nullopt;
        }
        printOut(QStringLiteral("GCU port: %1").arg(*gcuPort));
    }
    co_return flashing::recoveryFlasherFactory(recovery.mode, gcuPort);
}

} // namespace hv::cli
