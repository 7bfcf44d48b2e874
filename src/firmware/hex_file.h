#pragma once

#include "firmware/hex_segment.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace hv::firmware {

// A parsed Intel HEX file: its data as sorted, disjoint, non-touching segments.
struct HexFile {
    std::vector<HexSegment> segments;
    std::optional<std::pair<quint16, quint16>> startSegmentAddress; // CS, IP
    std::optional<quint32> startLinearAddress;

    // "\"Intel HEX\" : { \"segments\": [ {\"start\": 0,\"end\": 16}] }"
    QString text() const;
};

} // namespace hv::firmware
