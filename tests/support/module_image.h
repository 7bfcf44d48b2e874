#pragma once

#include "firmware/firmware_image.h"
#include "mkfw/firmware_image_builder.h"
#include "registry/image_layout.h"
#include "registry/packed_version.h"
#include "registry/project_ids.h"

#include <optional>

namespace hv::testing {

// A valid module image of `size` bytes for `target` in `layout`, carrying `version` (and a
// release candidate number when given), made by the firmware image maker the simulator's
// modules check against. Its filler follows the size and the minor version, so the images of
// different cases differ. A test that uses it links hv_mkfw_lib.
inline firmware::FirmwareImage moduleImage(registry::HalvorineProjectIds target, registry::ImageLayout layout, qint64 size,
                                           registry::PackedVersion version = {1, 0, 0},
                                           std::optional<quint16> releaseCandidate = std::nullopt)
{
    mkfw::HalvorineImageSpec spec;
    spec.target = registry::projectIdNumber(target);
    spec.layout = layout;
    spec.size = size;
    spec.major = version.major;
    spec.minor = version.minor;
    spec.patch = version.patch;
    spec.releaseCandidate = releaseCandidate;
    spec.seed = static_cast<quint32>(size + version.minor);
    return mkfw::buildHalvorineImage(spec);
}

} // namespace hv::testing
