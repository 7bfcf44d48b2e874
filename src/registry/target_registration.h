#pragma once

#include "registry/image_layout.h"
#include "registry/project_ids.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace hv::registry {

enum class FlasherKind { sapi, basecamMcu, basecamCan };

// Settings of the SAPI module flasher for one target.
struct SapiFlasherSettings {
    ImageLayout layout = ImageLayout::main;
    int burst = 20;
    std::chrono::milliseconds ackTimeout{2000};
    bool headerTargetCheck = true;
    std::chrono::milliseconds eraseTimeout{0};

    bool operator==(const SapiFlasherSettings &) const = default;
};

// One flashable module: the firmware it accepts, the ports that reach it and its flasher.
// The flashing library turns `flasher` and `sapi` into a flasher for a port.
struct TargetRegistration {
    HalvorineProjectIds projectId;
    QString name;
    FlasherKind flasher = FlasherKind::sapi;
    SapiFlasherSettings sapi; // meaningful when flasher == sapi
    QList<HalvorineProjectIds> terminals;
};

// none for ids without a target (BC_CAN_IMU_MAIN_ID, the CAN hubs, INVALID_PROJECT, ...).
const TargetRegistration *targetRegistrationFor(HalvorineProjectIds targetId);

// All registrations in registration order (37 entries).
const std::vector<std::pair<HalvorineProjectIds, TargetRegistration>> &targetRegistrations();

// The (target id, registration) pairs, in registration order, that accept the firmware's project id.
std::vector<std::pair<HalvorineProjectIds, const TargetRegistration *>>
compatibleTargets(HalvorineProjectIds firmwareProjectId);

} // namespace hv::registry
