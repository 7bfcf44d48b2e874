#pragma once

#include <QString>
#include <optional>
#include <span>

namespace hv::registry {

// Names a kind of firmware image and the module that runs it; the value is the id on the wire.
enum class HalvorineProjectIds : int {
    DISPLAY_ID = 1,
    GCU_ID = 2,
    SPINE_ID = 3,
    GPM_ID = 4,
    WHEELS_ID = 5,
    COPROC_ID = 6,
    CONTROLLER_WIRELESS_ID = 7,
    GIMBAL_WIRELESS_ID = 8,
    DISPLAY_ASSETS_ID = 9,
    SPINE_ASSETS_ID = 10,
    BC_MCU_ID = 11,
    BC_CAN_IMU_MAIN_ID = 12,
    BC_CAN_IMU_FRAME_ID = 13,
    BC_PAN_MTR_DRV_ID = 14,
    BC_ROLL_MTR_DRV_ID = 15,
    BC_TILT_MTR_DRV_ID = 16,
    BC_MTR_DRV_4_ID = 17,
    BC_MTR_DRV_5_ID = 18,
    BC_MTR_DRV_6_ID = 19,
    BC_MTR_DRV_7_ID = 20,
    BC_GPS_IMU_SENSOR_ID = 21,
    BC_GNSS_HUB_ID = 22,
    BC_CAN_HUB1_ID = 23,
    BC_CAN_HUB2_ID = 24,
    VLT_GCU_ID = 25,
    TORVA_GCU_ID = 26,
    MERIDO_GCU_ID = 27,
    VRNECO_SERIAL_ADAPTER_ID = 28,
    TB50_BATTERY_SLED_ID = 29,
    WHEELS_A_ID = 100,
    WHEELS_B_ID = 101,
    WHEELS_C_ID = 102,
    WHEELS_D_ID = 103,
    WHEELS_E_ID = 104,
    WHEELS_F_ID = 105,
    TB50_BATTERY_SLED_A_ID = 106,
    TB50_BATTERY_SLED_B_ID = 107,
    TB50_BATTERY_SLED_C_ID = 108,
    TB50_BATTERY_SLED_D_ID = 109,
    TB50_BATTERY_SLED_E_ID = 110,
    TB50_BATTERY_SLED_F_ID = 111,
    INVALID_PROJECT = 254,
};

// Every value in declaration order (42 values).
std::span<const HalvorineProjectIds> allProjectIds();

constexpr int projectIdNumber(HalvorineProjectIds id) { return static_cast<int>(id); }

// "DISPLAY_ID"
QString projectIdName(HalvorineProjectIds id);
// "HalvorineProjectIds.DISPLAY_ID"
QString projectIdText(HalvorineProjectIds id);

// The value whose id equals n; INVALID_PROJECT when none does (254 included).
HalvorineProjectIds projectIdFromNumber(int n);

// A project id as a user types it: its number ("25") or its name in any case ("vlt_gcu_id");
// none for anything else, INVALID_PROJECT included.
std::optional<HalvorineProjectIds> projectIdFromText(const QString &text);

bool isEnumeratedWheel(HalvorineProjectIds id);
bool isEnumeratedSled(HalvorineProjectIds id);

} // namespace hv::registry
