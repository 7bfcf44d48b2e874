#pragma once

#include "firmware/firmware_image.h"
#include "firmware/image_layout_properties.h"

#include <vector>

namespace hv::firmware {

// An image cut into the sectors of its layout.
struct SectorizedImage {
    std::vector<QByteArray> sectors;
    qint64 totalSize = 0; // bytes transferred: the image length after padding
};

// Pads (where the layout pads) and cuts the image into consecutive sectors from offset 0; the
// last sector may be short. Throws FirmwareImageError for a main-layout image longer than its
// sector table covers.
SectorizedImage sectorize(ImageLayout layout, const FirmwareImage &image);

} // namespace hv::firmware
