/*
 * Translates system actions to and from their names through one table indexed by the enum's
 * numeric value, so the table must keep exactly the enum's order. The list of actions is built at
 * compile time from the table's size and serves both the full listing and the search by name.
 */
#include "sapi/sys_action.h"

#include <array>

namespace hv::sapi {

namespace {
// A new action needs its name at the matching index and the size raised.
constexpr std::array<const char *, 27> kNames = {
    "powerOn",      "powerOff",         "controllerArm",  "controllerDisarm",    "spineArm",
    "spineDisarm",  "factoryReset",     "basecamOn",      "basecamOff",          "fogEnable",
    "fogDisable",   "gnssEnable",       "gnssDisable",    "magEnable",           "magDisable",
    "virtEnable",   "virtDisable",      "calibSensorGyro", "calibSplitMag",      "calibAccAlign",
    "calibImuMisalign", "calibAcc6Point", "calibEncoderElField", "calibEncoderOffset", "calibExtGyroAlign",
    "calibStop",    "vltMcuBoot",
};

constexpr auto kActions = [] {
    std::array<SysAction, kNames.size()> actions{};
    for (std::size_t i = 0; i < actions.size(); ++i)
        actions[i] = static_cast<SysAction>(i);
    return actions;
}();
} // namespace

std::span<const SysAction> allSysActions()
{
    return kActions;
}

QString sysActionName(SysAction action)
{
    // at() throws std::out_of_range for a value outside the table, such as 27.
    return QString::fromLatin1(kNames.at(static_cast<std::size_t>(action)));
}

QString sysActionText(SysAction action)
{
    return QStringLiteral("SysAction.") + sysActionName(action);
}

std::optional<SysAction> sysActionFromName(const QString &name)
{
    for (SysAction action : kActions)
        if (sysActionName(action) == name)
            return action;
    return std::nullopt;
}

} // namespace hv::sapi
