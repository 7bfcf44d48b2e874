#pragma once

#include "cli/command_options.h"
#include "cli/command_step.h"
#include "flashing/manual_flash_job.h"
#include "registry/project_ids.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>


namespace hv::cli {

// The flash command's way to recover a Basecam controller whose firmware no longer starts:
// --recovery picks how the controller reaches its bootloader, --gcu-port names the gimbal
// control unit that resets it in mode auto. The job is resolved as the manual update dialog
// resolves it (flashing::resolveManualFlash).

void addRecoveryOptions(CommandOptions &options);
QStringList recoveryHelpLines();

// Ends the command (ExitCode::usage) when --port or --gcu-port is empty, or both name the same
// port; checked before any port is opened.
Step<> checkPortOptions(const CommandOptions &options);

// The flash the options ask for on `target`; ends the command (ExitCode::usage) when the recovery
// options do not fit the target or the port.
Step<flashing::ManualFlashRequest> flashRequestFromOptions(const CommandOptions &options, registry::HalvorineProjectIds target);

// The request's port and, in recovery mode auto, the GCU port ("Port: ...", "GCU port: ..."), and
// the recovery flasher; ends the command (ExitCode::deviceUnreachable) when a port cannot be found.
QCoro::Task<Step<flashing::ManualFlashJob>> resolveFlashJob(flashing::ManualFlashRequest request);

} // namespace hv::cli
