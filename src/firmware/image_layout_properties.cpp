/*
 * Holds one constant description per layout and returns references to them, so a caller may keep
 * the reference for the life of the program.
 */
#include "firmware/image_layout_properties.h"

#include <array>

namespace hv::firmware {

namespace {

// Two 512 KiB halves of the main flash.
constexpr std::array<int, 16> kMainSectors = {16384, 16384, 16384, 16384, 65536,  131072, 131072, 131072,
                                              16384, 16384, 16384, 16384, 65536, 131072, 131072, 131072};

// The table's sizes add up to the maximum: each half is 4 * 16384 + 65536 + 3 * 131072 = 524288
// bytes, twice that is 1048576. Change one and the other must follow. The span only points at
// kMainSectors, which is static and so outlives it.
const ImageLayoutProperties kMain{1048576, 504, false, kMainSectors, 0};
const ImageLayoutProperties kSmall{65536, 600, true, {}, 8192};
const ImageLayoutProperties kDisplay{2097152, 620, true, {}, 8192};
const ImageLayoutProperties kAssets{67108864, 0, false, {}, 65536};

} // namespace

const ImageLayoutProperties &layoutProperties(ImageLayout layout)
{
    switch (layout) {
    case ImageLayout::main: return kMain;
    case ImageLayout::small: return kSmall;
    case ImageLayout::display: return kDisplay;
    case ImageLayout::assets: return kAssets;
    }
    // A value outside the enumeration is treated as the main layout.
    return kMain;
}

QString layoutText(ImageLayout layout)
{
    switch (layout) {
    case ImageLayout::main: return QStringLiteral("ImageLayout.main");
    case ImageLayout::small: return QStringLiteral("ImageLayout.small");
    case ImageLayout::display: return QStringLiteral("ImageLayout.display");
    case ImageLayout::assets: return QStringLiteral("ImageLayout.assets");
    }
    return QStringLiteral("ImageLayout.%1").arg(int(layout));
}

} // namespace hv::firmware
