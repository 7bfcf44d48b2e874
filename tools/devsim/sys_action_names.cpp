/*
 * Turns a system action code into its name by using the code as an index into a fixed table, with
 * a range check for codes outside it.
 */
#include "devsim/sys_action_names.h"

#include <iterator>

namespace hv::devsim {

QString sysActionName(int code)
{
    // Position is meaning: powerOn is 0 and vltMcuBoot is 26. Inserting or reordering a name
    // shifts the codes of those after it.
    static const char *const kNames[] = {
        "powerOn",         "powerOff",        "controllerArm",    "controllerDisarm",    "spineArm",
        "spineDisarm",     "factoryReset",    "basecamOn",        "basecamOff",          "fogEnable",
        "fogDisable",      "gnssEnable",      "gnssDisable",      "magEnable",           "magDisable",
        "virtEnable",      "virtDisable",     "calibSensorGyro",  "calibSplitMag",       "calibAccAlign",
        "calibImuMisalign", "calibAcc6Point", "calibEncoderElField", "calibEncoderOffset", "calibExtGyroAlign",
        "calibStop",       "vltMcuBoot"};
    if (code < 0 || code >= static_cast<int>(std::size(kNames)))
        return QStringLiteral("unknown");
    return QString::fromLatin1(kNames[code]);
}

} // namespace hv::devsim
