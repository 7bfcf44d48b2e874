#pragma once

#include "services/error.h"

#include <QString>

namespace hv::updator {

// A version text with a part that is not a decimal number.
HV_DECLARE_ERROR(FirmwareVersionFormatError, hv::Error)

// Negative, zero or positive as a is below, equal to or above b, part by part from the left, a
// missing part counting as 0 (1.1 equals 1.1.0). Throws FirmwareVersionFormatError
// "Invalid firmware version segment: \"{part}\" in \"{text}\"".
int compareVersions(const QString &a, const QString &b);

} // namespace hv::updator
