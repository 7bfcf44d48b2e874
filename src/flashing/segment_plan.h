#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace hv::flashing {

// Where one segment write's data lies within its sector.
struct SegmentSpan {
    std::uint32_t offset = 0;
    std::uint16_t length = 0;

    bool operator==(const SegmentSpan &) const = default;
};

// The largest data block of one segment write: the SAPI payload limit (250) less the 16 header bytes.
inline constexpr int kMaxSegmentData = 234;

// Cuts a sector into segments from its start: each takes what is left, at most kMaxSegmentData,
// rounded down to a multiple of 4 (so full segments carry 232 bytes); fewer than 4 bytes left
// go as one last short segment.
std::vector<SegmentSpan> segmentSpans(qsizetype sectorLength);

// One sector of an image with the segments it is sent in.
struct SectorPlan {
    QByteArray data;
    std::uint32_t index = 0;
    std::vector<SegmentSpan> segments;
};

} // namespace hv::flashing
