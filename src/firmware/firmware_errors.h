#pragma once

#include "services/error.h"

namespace hv::firmware {

// Bad content in Intel HEX text.
HV_DECLARE_ERROR(IHexValueError, hv::Error)
// An Intel HEX address out of range, overlapping data, or an image too large to flatten.
HV_DECLARE_ERROR(IHexRangeError, hv::Error)
// A firmware file whose name ends neither in ".bin" nor in ".hex".
HV_DECLARE_ERROR(UnsupportedFirmwareFormatError, hv::Error)
// A firmware file that cannot be opened or read.
HV_DECLARE_ERROR(FirmwareFileError, hv::Error)

// An image that fails a header or layout check: a plain error, so users see the bare message and
// logs carry "Exception: {message}".
class FirmwareImageError : public hv::Error {
public:
    explicit FirmwareImageError(const QString &message) : hv::Error(Plain{}, message) {}
};

// A HEX file without any data: a plain error with the message "Empty HEX file".
class EmptyHexFileError : public hv::Error {
public:
    EmptyHexFileError() : hv::Error(Plain{}, QStringLiteral("Empty HEX file")) {}
};

} // namespace hv::firmware
