#pragma once

#include "firmware/firmware_image.h"

#include <QString>

namespace hv::firmware {

// Reads a firmware file by its extension (compared in lower case): ".bin" as raw bytes,
// ".hex" as Intel HEX flattened to an image. Throws UnsupportedFirmwareFormatError for any
// other name, FirmwareFileError when the file cannot be read, and the HEX reader's errors.
FirmwareImage loadFirmwareFile(const QString &path);

} // namespace hv::firmware
