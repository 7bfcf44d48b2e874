#pragma once

#include <QString>

#include <optional>

namespace hv::flashing {

// How the Basecam MCU flasher gets the controller into its STM32 bootloader: the controller's
// own boot command (disabled: no recovery), nothing (manual: the user already did it), or the
// gimbal control unit's vltMcuBoot system action (auto: the controller's firmware no longer answers).
enum class McuRecoveryMode { disabled, manual, automatic };

// "McuRecoveryMode.disabled", "McuRecoveryMode.manual", "McuRecoveryMode.auto"
QString mcuRecoveryModeText(McuRecoveryMode mode);
// "disabled", "manual", "auto"
QString mcuRecoveryModeName(McuRecoveryMode mode);
std::optional<McuRecoveryMode> mcuRecoveryModeFromName(const QString &name);

} // namespace hv::flashing
