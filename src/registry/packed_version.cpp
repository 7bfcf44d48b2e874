/*
 * Converts a version between its packed 16-bit word and three separate numbers, and prints it.
 */
#include "registry/packed_version.h"

namespace hv::registry {

namespace {
constexpr int kMajorShift = 13;
constexpr int kMajorMask = 0x7;
constexpr int kMinorShift = 5;
constexpr int kMinorMask = 0xFF;
constexpr int kPatchMask = 0x1F;
} // namespace

PackedVersion PackedVersion::unpack(quint16 word)
{
    return PackedVersion{(word >> kMajorShift) & kMajorMask, (word >> kMinorShift) & kMinorMask, word & kPatchMask};
}

quint16 PackedVersion::pack() const
{
    // Version 1.2.3 packs to 8192 + 64 + 3 = 0x2043; a major of 9 would be cut to 1.
    return quint16(((major & kMajorMask) << kMajorShift) | ((minor & kMinorMask) << kMinorShift) | (patch & kPatchMask));
}

QString PackedVersion::text() const
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

} // namespace hv::registry
