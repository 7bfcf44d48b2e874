/*
 * Converts project ids to and from names, numbers and typed text by scanning one table of id and
 * name pairs. The table is built at compile time and also supplies the plain id list, so a new
 * enumerator needs only one entry there to be known to these lookups.
 */
#include "registry/project_ids.h"

#include <array>
#include <utility>

namespace hv::registry {

namespace {
using P = HalvorineProjectIds;
// The name is made from the enumerator itself, so the text can't drift from the identifier.
#define HV_PID(name) std::pair<P, const char *>{P::name, #name}
constexpr std::array kProjects{
    HV_PID(DISPLAY_ID), HV_PID(GCU_ID), HV_PID(SPINE_ID), HV_PID(GPM_ID), HV_PID(WHEELS_ID), HV_PID(COPROC_ID),
    HV_PID(CONTROLLER_WIRELESS_ID), HV_PID(GIMBAL_WIRELESS_ID), HV_PID(DISPLAY_ASSETS_ID), HV_PID(SPINE_ASSETS_ID),
    HV_PID(BC_MCU_ID), HV_PID(BC_CAN_IMU_MAIN_ID), HV_PID(BC_CAN_IMU_FRAME_ID), HV_PID(BC_PAN_MTR_DRV_ID),
    HV_PID(BC_ROLL_MTR_DRV_ID), HV_PID(BC_TILT_MTR_DRV_ID), HV_PID(BC_MTR_DRV_4_ID), HV_PID(BC_MTR_DRV_5_ID),
    HV_PID(BC_MTR_DRV_6_ID), HV_PID(BC_MTR_DRV_7_ID), HV_PID(BC_GPS_IMU_SENSOR_ID), HV_PID(BC_GNSS_HUB_ID),
    HV_PID(BC_CAN_HUB1_ID), HV_PID(BC_CAN_HUB2_ID), HV_PID(VLT_GCU_ID), HV_PID(TORVA_GCU_ID),
    HV_PID(MERIDO_GCU_ID), HV_PID(VRNECO_SERIAL_ADAPTER_ID), HV_PID(TB50_BATTERY_SLED_ID), HV_PID(WHEELS_A_ID),
    HV_PID(WHEELS_B_ID), HV_PID(WHEELS_C_ID), HV_PID(WHEELS_D_ID), HV_PID(WHEELS_E_ID), HV_PID(WHEELS_F_ID),
    HV_PID(TB50_BATTERY_SLED_A_ID), HV_PID(TB50_BATTERY_SLED_B_ID), HV_PID(TB50_BATTERY_SLED_C_ID),
    HV_PID(TB50_BATTERY_SLED_D_ID), HV_PID(TB50_BATTERY_SLED_E_ID), HV_PID(TB50_BATTERY_SLED_F_ID),
    HV_PID(INVALID_PROJECT),
};
#undef HV_PID

// Copies out the ids alone, because a span needs them next to each other in memory. The array has
// static storage, so the span returned by allProjectIds stays valid.
constexpr auto kIds = [] {
    std::array<P, kProjects.size()> ids{};
    for (size_t i = 0; i < kProjects.size(); ++i)
        ids[i] = kProjects[i].first;
    return ids;
}();
} // namespace

std::span<const HalvorineProjectIds> allProjectIds() { return kIds; }

QString projectIdName(HalvorineProjectIds id)
{
    for (const auto &[p, name] : kProjects) {
        if (p == id)
            return QString::fromLatin1(name);
    }
    return QStringLiteral("INVALID_PROJECT");
}

QString projectIdText(HalvorineProjectIds id)
{
    return QStringLiteral("HalvorineProjectIds.") + projectIdName(id);
}

HalvorineProjectIds projectIdFromNumber(int n)
{
    for (const auto &[p, name] : kProjects) {
        if (p != P::INVALID_PROJECT && static_cast<int>(p) == n)
            return p;
    }
    return P::INVALID_PROJECT;
}

std::optional<HalvorineProjectIds> projectIdFromText(const QString &text)
{
    const QString word = text.trimmed();
    bool isNumber = false;
    const int n = word.toInt(&isNumber, 10);
    if (isNumber) {
        // Text that parses as a number is settled here and isn't tried as a name. "025" gives
        // VLT_GCU_ID, while "254" and "30" give none.
        const HalvorineProjectIds id = projectIdFromNumber(n);
        return id == P::INVALID_PROJECT ? std::nullopt : std::optional(id);
    }
    for (const auto &[p, name] : kProjects) {
        if (p != P::INVALID_PROJECT && word.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return p;
    }
    return std::nullopt;
}

bool isEnumeratedWheel(HalvorineProjectIds id)
{
    // Relies on the six ids being consecutive, 100 to 105. The general WHEELS_ID (5) is outside
    // the range and gives false.
    return id >= P::WHEELS_A_ID && id <= P::WHEELS_F_ID;
}

bool isEnumeratedSled(HalvorineProjectIds id)
{
    // Covers 106 to 111, so the general TB50_BATTERY_SLED_ID (29) gives false.
    return id >= P::TB50_BATTERY_SLED_A_ID && id <= P::TB50_BATTERY_SLED_F_ID;
}

} // namespace hv::registry
