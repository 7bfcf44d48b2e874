/*
 * Converts recovery modes to text and back, with one switch as the source of the names so that
 * both directions agree.
 */
#include "flashing/mcu_recovery_mode.h"

namespace hv::flashing {

QString mcuRecoveryModeName(McuRecoveryMode mode)
{
    switch (mode) {
    case McuRecoveryMode::manual:
        return QStringLiteral("manual");
    case McuRecoveryMode::automatic:
        return QStringLiteral("auto");
    case McuRecoveryMode::disabled:
        break;
    }
    return QStringLiteral("disabled");
}

QString mcuRecoveryModeText(McuRecoveryMode mode)
{
    return QStringLiteral("McuRecoveryMode.") + mcuRecoveryModeName(mode);
}

std::optional<McuRecoveryMode> mcuRecoveryModeFromName(const QString &name)
{
    // A new mode must be added to this list too, or its name is not recognised; the match is
    // exact, so "Auto" finds nothing.
    for (McuRecoveryMode mode : {McuRecoveryMode::disabled, McuRecoveryMode::manual, McuRecoveryMode::automatic})
        if (mcuRecoveryModeName(mode) == name)
            return mode;
    return std::nullopt;
}

} // namespace hv::flashing
