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

// An image that fails a header or layout check; its text is the bare message, as users see it.
class FirmwareImageError : public hv::Error {
public:
    using hv::Error::Error;
};

// A HEX file without any data; its text is the bare message "Empty HEX file".
class EmptyHexFileError : public hv::Error {
public:
    EmptyHexFileError() : hv::Error(QStringLiteral("Empty HEX file")) {}
};

} // namespace hv::firmware
