#pragma once

#include "registry/project_ids.h"
#include "registry/target_registration.h"
#include "updator/device_status.h"

#include <QList>
#include <QString>

#include <optional>

namespace hv::updator {

// One module of a connected product: its registration, what it reports and what the release offers.
struct DeviceRow {
    registry::HalvorineProjectIds deviceId = registry::HalvorineProjectIds::INVALID_PROJECT;
    registry::TargetRegistration target;
    bool required = true;
    std::optional<QString> currentVersion;
    std::optional<QString> availableVersion;
    DeviceStatus status = DeviceStatus::pending;
    std::optional<QString> error;
};

using DeviceRows = QList<DeviceRow>;

} // namespace hv::updator
