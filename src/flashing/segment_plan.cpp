/*
 * Cuts a sector length into back-to-back spans that cover it without gaps; a length of zero or
 * less gives none.
 */
#include "flashing/segment_plan.h"

#include <algorithm>

namespace hv::flashing {

std::vector<SegmentSpan> segmentSpans(qsizetype sectorLength)
{
    std::vector<SegmentSpan> spans;
    // Two spare places: one for a shortened aligned piece, one for the last unaligned bytes.
    spans.reserve(static_cast<std::size_t>(sectorLength / kFullSegmentData + 2));
    qsizetype offset = 0;
    while (offset < sectorLength) {
        const qsizetype remaining = sectorLength - offset;
        qsizetype length = std::min<qsizetype>(remaining, kMaxSegmentData) / kSegmentDataAlignment * kSegmentDataAlignment;
        if (length == 0)
            length = remaining;
        spans.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint16_t>(length)});
        offset += length;
    }
    return spans;
}

} // namespace hv::flashing
