#pragma once

#include "flashing/flasher.h"
#include "flashing/mcu_recovery_mode.h"

#include <QString>

#include <optional>

namespace hv::flashing {

// The flasher factory that brings the Basecam controller into its bootloader in a recovery mode
// (the GCU port is needed in mode automatic); none for mode disabled, where the target's own
// flasher is used. Shared by the flash command and the manual update dialog.
std::optional<FlasherFactory> recoveryFlasherFactory(McuRecoveryMode mode, std::optional<QString> gcuPort);

} // namespace hv::flashing
