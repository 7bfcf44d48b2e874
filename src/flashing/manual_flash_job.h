#pragma once

#include "flashing/flasher.h"
#include "flashing/mcu_recovery_mode.h"
#include "registry/project_ids.h"
#include "sapi/port_resolution.h"

#include <QCoroTask>
#include <QLatin1StringView>
#include <QString>

#include <functional>
#include <optional>

namespace hv::flashing {

// One flash outside a product-wide update, as the flash command and the manual update dialog
// both prepare it: the target, its port (a name, or "auto" to find it by scanning), the Basecam
// controller's recovery mode, the gimbal control unit's port that resets the controller in mode
// auto, and the flasher that brings the controller into its bootloader.

using sapi::kAutoPort;

// What the user chose.
struct ManualFlashRequest {
    registry::HalvorineProjectIds target = registry::HalvorineProjectIds::INVALID_PROJECT;
    QString portOption = kAutoPort;
    // Used for the Basecam controller only; any other target is flashed by its own flasher.
    McuRecoveryMode recovery = McuRecoveryMode::disabled;
    QString gcuPortOption = kAutoPort; // recovery auto only
};

// How ports are found and recovery flashers made; scanning() gives the real ones.
struct ManualFlashResolvers {
    // A port option ("auto" or a name) to a port name by scanning; none when nothing answers.
    std::function<QCoro::Task<std::optional<QString>>(QString option, registry::HalvorineProjectIds target)> resolvePort;
    std::function<QCoro::Task<std::optional<QString>>(QString option)> resolveGcuPort;
    // The flasher factory for the target in the recovery mode; none: the target's own flasher.
    std::function<std::optional<FlasherFactory>(registry::HalvorineProjectIds target, McuRecoveryMode mode,
                                                std::optional<QString> gcuPort)>
        flasherFactory;

    // Scans the ports (logging on the logger named `loggerName`); recovery flashers for the controller.
    static ManualFlashResolvers scanning(QLatin1StringView loggerName);
};

// A flash ready to run.
struct ManualFlashJob {
    registry::HalvorineProjectIds target = registry::HalvorineProjectIds::INVALID_PROJECT;
    QString port;
    McuRecoveryMode recovery = McuRecoveryMode::disabled;
    std::optional<QString> gcuPort; // recovery auto only
    std::optional<FlasherFactory> factory;
};

enum class ManualFlashMissing { none, port, gcuPort };

struct ManualFlashResolution {
    std::optional<ManualFlashJob> job;
    ManualFlashMissing missing = ManualFlashMissing::none; // why there is no job
};

// "Could not find a GCU COM port. Connect the gimbal or select a GCU port manually."
QString gcuPortNotFoundText();

// Finds the port (scanning for "auto"), then in recovery mode auto the GCU port, then makes the
// flasher factory. `portFound` hears of the port as soon as it is known (before the GCU scan).
QCoro::Task<ManualFlashResolution> resolveManualFlash(ManualFlashRequest request, ManualFlashResolvers resolvers,
                                                      std::function<void(const QString &port)> portFound = {});

} // namespace hv::flashing
