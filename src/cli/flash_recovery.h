#pragma once

#include "cli/command_options.h"
#include "cli/exit_code.h"
#include "flashing/flasher.h"
#include "flashing/mcu_recovery_mode.h"
#include "registry/project_ids.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace hv::cli {

// The flash command's way to recover a Basecam controller whose firmware no longer starts:
// --recovery picks how the controller reaches its bootloader, --gcu-port names the gimbal
// control unit that resets it in mode auto. Same rules as the manual update dialog.
struct FlashRecovery {
    flashing::McuRecoveryMode mode = flashing::McuRecoveryMode::disabled;
    QString gcuPortOption; // mode auto: a port name or "auto"
};

void addRecoveryOptions(CommandOptions &options);
QStringList recoveryHelpLines();

// False after printing the reason (ExitCode::usage) when --port or --gcu-port is empty, or both
// name the same port; checked before any port is opened.
bool portOptionsUsable(const CommandOptions &options);

// The recovery the options ask for; none after printing the reason (ExitCode::usage) when they
// do not fit the target or the port.
std::optional<FlashRecovery> recoveryFromOptions(const CommandOptions &options, registry::HalvorineProjectIds target);

// The flasher factory for the recovery, with the GCU port resolved in mode auto; none for mode
// disabled (the target's own flasher is used). Sets `exitCode` to ExitCode::deviceUnreachable
// and prints the reason when no GCU port can be found.
QCoro::Task<std::optional<flashing::FlasherFactory>> recoveryFlasherFactory(FlashRecovery recovery, ExitCode *exitCode);

} // namespace hv::cli
