#pragma once

#include "flashing/dl_commands.h"
#include "sapi/sapi_packet.h"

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

// The largest data block of one segment write: what one packet carries less the segment header.
inline constexpr int kMaxSegmentData = sapi::SapiPacket::kMaxPayload - kSegmentWriteHeaderSize;
// Segment data comes in multiples of this, except a last piece shorter than it.
inline constexpr int kSegmentDataAlignment = 4;
// The data of a full segment: kMaxSegmentData rounded down to the alignment.
inline constexpr int kFullSegmentData = kMaxSegmentData / kSegmentDataAlignment * kSegmentDataAlignment;

// Cuts a sector into segments from its start: each takes what is left, at most kMaxSegmentData,
// rounded down to kSegmentDataAlignment (so full segments carry kFullSegmentData bytes); fewer
// bytes than the alignment left go as one last short segment.
std::vector<SegmentSpan> segmentSpans(qsizetype sectorLength);

// One sector of an image with the segments it is sent in.
struct SectorPlan {
    QByteArray data;
    std::uint32_t index = 0;
    std::vector<SegmentSpan> segments;
};

} // namespace hv::flashing
