#pragma once

#include <QByteArray>

namespace hv::firmware {

// The bytes of one image, written from the start of the module's flash.
using FirmwareImage = QByteArray;

// The largest image of any layout (assets, 64 MiB); nothing larger is ever built from a HEX file.
inline constexpr qint64 kLargestImageSize = 64LL * 1024 * 1024;

} // namespace hv::firmware
