/*
 * Translates project ids into Basecam CAN device ids and spells those device ids out as text. The
 * two enums number the same devices differently, so the link between them is the explicit list in
 * the switch, not arithmetic.
 */
#include "registry/basecam_device_id.h"

#include "services/error.h"

namespace hv::registry {

QString basecamDeviceIdText(BasecamDeviceId id)
{
    static const char *const names[] = {"imuSensorMain", "imuSensorFrame", "canDrv1", "canDrv2", "canDrv3",
                                        "canDrv4",       "canDrv5",        "canDrv6", "canDrv7", "gpsImu",
                                        "canHubGnss",    "canHub1",        "canHub2"};
    // The table follows the enumerators, which run from 1 without gaps, so canDrv1 (3) reads
    // names[2]. The id must be one of the enumerators, as the index is not checked.
    return QStringLiteral("BasecamDeviceId.") + QString::fromLatin1(names[int(id) - 1]);
}

BasecamDeviceId basecamDeviceIdFor(HalvorineProjectIds id)
{
    using P = HalvorineProjectIds;
    using B = BasecamDeviceId;
    switch (id) {
    case P::BC_CAN_IMU_MAIN_ID: return B::imuSensorMain;
    case P::BC_CAN_IMU_FRAME_ID: return B::imuSensorFrame;
    case P::BC_PAN_MTR_DRV_ID: return B::canDrv1;
    case P::BC_ROLL_MTR_DRV_ID: return B::canDrv2;
    case P::BC_TILT_MTR_DRV_ID: return B::canDrv3;
    case P::BC_MTR_DRV_4_ID: return B::canDrv4;
    case P::BC_MTR_DRV_5_ID: return B::canDrv5;
    case P::BC_MTR_DRV_6_ID: return B::canDrv6;
    case P::BC_MTR_DRV_7_ID: return B::canDrv7;
    case P::BC_GPS_IMU_SENSOR_ID: return B::gpsImu;
    case P::BC_GNSS_HUB_ID: return B::canHubGnss;
    case P::BC_CAN_HUB1_ID: return B::canHub1;
    case P::BC_CAN_HUB2_ID: return B::canHub2;
    default:
        throw Error(QStringLiteral("HalvorineProjectIds %1 cannot be converted to BasecamDeviceId")
                        .arg(projectIdText(id)));
    }
}

} // namespace hv::registry
