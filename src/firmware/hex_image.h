#pragma once

#include "firmware/firmware_image.h"

#include <utility>
#include <vector>

namespace hv::firmware {

// A HEX file flattened into one image: gaps between segments are 0xFF.
struct HexImage {
    FirmwareImage bytes;
    quint32 baseAddress = 0;
    std::vector<std::pair<quint32, quint32>> segments; // (start address, length)
};

} // namespace hv::firmware
