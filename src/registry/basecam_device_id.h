#pragma once

#include "registry/project_ids.h"

#include <QString>

namespace hv::registry {

// Basecam CAN devices with their numeric device ids.
enum class BasecamDeviceId : int {
    imuSensorMain = 1,
    imuSensorFrame = 2,
    canDrv1 = 3,
    canDrv2 = 4,
    canDrv3 = 5,
    canDrv4 = 6,
    canDrv5 = 7,
    canDrv6 = 8,
    canDrv7 = 9,
    gpsImu = 10,
    canHubGnss = 11,
    canHub1 = 12,
    canHub2 = 13,
};

// "BasecamDeviceId.canDrv1"
QString basecamDeviceIdText(BasecamDeviceId id);

// Throws hv::Error "HalvorineProjectIds {text} cannot be converted to BasecamDeviceId" for ids
// that are no Basecam CAN device.
BasecamDeviceId basecamDeviceIdFor(HalvorineProjectIds id);

} // namespace hv::registry
