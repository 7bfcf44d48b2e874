#pragma once

#include <QString>

namespace hv::firmware {

// The record types of Intel HEX; the value is the type byte.
enum class IHexRecordType : int {
    data = 0x00,
    endOfFile = 0x01,
    extendedSegmentAddress = 0x02,
    startSegmentAddress = 0x03,
    extendedLinearAddress = 0x04,
    startLinearAddress = 0x05,
};

// "IHexRecordType.extendedLinearAddress"
QString recordTypeText(IHexRecordType type);

} // namespace hv::firmware
