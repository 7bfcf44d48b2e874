#pragma once

#include <QString>

#include <optional>
#include <span>

namespace hv::sapi {

// System actions a module carries out on request; the code on the wire is the position.
enum class SysAction {
    powerOn,
    powerOff,
    controllerArm,
    controllerDisarm,
    spineArm,
    spineDisarm,
    factoryReset,
    basecamOn,
    basecamOff,
    fogEnable,
    fogDisable,
    gnssEnable,
    gnssDisable,
    magEnable,
    magDisable,
    virtEnable,
    virtDisable,
    calibSensorGyro,
    calibSplitMag,
    calibAccAlign,
    calibImuMisalign,
    calibAcc6Point,
    calibEncoderElField,
    calibEncoderOffset,
    calibExtGyroAlign,
    calibStop,
    vltMcuBoot,
};

// All 27 actions in code order.
std::span<const SysAction> allSysActions();
// "powerOn"
QString sysActionName(SysAction action);
// "SysAction.powerOn"
QString sysActionText(SysAction action);
// The action with exactly this name (case-sensitive).
std::optional<SysAction> sysActionFromName(const QString &name);

} // namespace hv::sapi
