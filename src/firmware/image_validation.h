#pragma once

#include "firmware/firmware_image.h"
#include "firmware/fwid_header.h"
#include "firmware/image_layout_properties.h"
#include "registry/project_ids.h"

#include <optional>

namespace hv::firmware {

// Runs every check of the layout on the image, in a fixed order, and returns its header.
// Throws FirmwareImageError with the first failed check's message. With an expected target,
// the header's target must be that project id's number.
FWIDHeader validateImage(ImageLayout layout, const FirmwareImage &image,
                         std::optional<hv::registry::HalvorineProjectIds> expectedTarget = std::nullopt);

} // namespace hv::firmware
