#pragma once

#include "registry/project_ids.h"

#include <QString>

namespace hv::firmware {

// The project and version a firmware file was recognised as.
struct FirmwareClassification {
    hv::registry::HalvorineProjectIds projectId = hv::registry::HalvorineProjectIds::INVALID_PROJECT;
    QString version;

    bool operator==(const FirmwareClassification &) const = default;
};

} // namespace hv::firmware
