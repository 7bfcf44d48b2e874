#pragma once

#include "registry/image_layout.h"

#include <QString>
#include <span>

namespace hv::firmware {

using hv::registry::ImageLayout;

// What a layout demands of a module image: size limit, header place and how it is cut into sectors.
struct ImageLayoutProperties {
    qint64 maximumSize;
    int headerOffset;
    bool padsTo16;                 // pad with 0xFF to a multiple of 16 before cutting
    std::span<const int> sectorTable; // sector sizes in order (main layout); empty: fixed size
    int sectorSize;                // used when sectorTable is empty
};

const ImageLayoutProperties &layoutProperties(ImageLayout layout);

// "ImageLayout.main"
QString layoutText(ImageLayout layout);

} // namespace hv::firmware
