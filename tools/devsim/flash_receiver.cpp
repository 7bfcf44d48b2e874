/*
 * Plays the module's end of a segmented download. segment() checks the 16-byte header, tracks
 * which sector and offset must come next and appends the data to one growing image; activate()
 * then checks the claimed length and the identification header inside that image and returns it
 * with its decoded version. Both share the download state: a segment for sector 0 at offset 0
 * opens or restarts a download, and a successful activation closes it. The target's registered
 * layout fixes the sector sizes and where the header sits.
 */
#include "devsim/flash_receiver.h"

#include "registry/target_registration.h"

#include <QtEndian>

#include <array>

namespace hv::devsim {

using registry::ImageLayout;

namespace {

constexpr qsizetype kSegmentHeader = 16;
constexpr std::uint32_t kMaxSegmentData = 234;
constexpr std::uint32_t kHeaderSignature = 0x444C4944;

// Neither helper checks bounds, so callers compare the size first.
std::uint32_t u32(const QByteArray &bytes, qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }
std::uint16_t u16(const QByteArray &bytes, qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }

// Flash geometry of each layout as the modules have it; the main layout's two 512 KiB halves
// repeat the same eight sectors.
std::uint32_t sectorSize(ImageLayout layout, std::uint32_t index)
{
    // One half is 4 x 16 KiB + 64 KiB + 3 x 128 KiB = 512 KiB. Indexes 8 to 15 wrap to the same
    // entries, so sector 12 has 65536 bytes like sector 4. An index past the layout gives 0, which
    // makes segment() refuse whatever length was sent.
    static constexpr std::array<std::uint32_t, 8> kMainHalf{16384, 16384, 16384, 16384, 65536, 131072, 131072, 131072};
    switch (layout) {
    case ImageLayout::main:
        return index < 16 ? kMainHalf[index % 8] : 0;
    case ImageLayout::small:
        return index < 8 ? 8192 : 0;
    case ImageLayout::display:
        return index < 256 ? 8192 : 0;
    case ImageLayout::assets:
        return index < 1024 ? 65536 : 0;
    }
    return 0;
}

// Position of the identification header, counted from the first byte of the image.
qsizetype headerOffset(ImageLayout layout)
{
    switch (layout) {
    case ImageLayout::main:
        return 504;
    case ImageLayout::small:
        return 600;
    case ImageLayout::display:
        return 620;
    case ImageLayout::assets:
        return 0;
    }
    return 0;
}

// Empty for a target that has no registration or whose flasher is not SAPI; segment() answers both
// with invalidTarget.
std::optional<ImageLayout> layoutOf(int target)
{
    const auto *registration = registry::targetRegistrationFor(registry::projectIdFromNumber(target));
    if (!registration || registration->flasher != registry::FlasherKind::sapi)
        return std::nullopt;
    return registration->sapi.layout;
}

FlashReceiver::Result refuse(DlCode code, int target, const QString &why)
{
    return {code, target, why, false, {}, std::nullopt};
}

} // namespace

QString dlCodeName(DlCode code)
{
    // The order must follow the DlCode values, because the code is the index. A value past the
    // table, such as 200, becomes "status200".
    static const char *const kNames[] = {"rxOk", "sectorCplt", "invalidCrc", "activating", "missedBytes",
                                         "invalidTarget", "invalidSectorHeader", "invalidSector",
                                         "sectorSizeInvalid", "downloadNotActive", "sectorWriteFailed",
                                         "serialPacketLengthInvalid", "nullPointer", "invalidHdrSig",
                                         "invalidHdrRev", "invalidHdrLen", "invalidBlockPointNo", "invalidSignature"};
    const auto n = static_cast<std::size_t>(code);
    return n < std::size(kNames) ? QString::fromLatin1(kNames[n]) : QStringLiteral("status%1").arg(n);
}

FlashReceiver::Result FlashReceiver::segment(const QByteArray &payload)
{
    if (payload.size() < kSegmentHeader)
        return refuse(DlCode::serialPacketLengthInvalid, 0, QStringLiteral("segment of %1 bytes").arg(payload.size()));
    const std::uint32_t sectorLength = u32(payload, 0);
    const std::uint32_t offset = u32(payload, 4);
    const std::uint32_t index = u32(payload, 8);
    const int target = static_cast<std::uint8_t>(payload[12]);
    const std::uint32_t length = u16(payload, 14);
    const QString fields = QStringLiteral("sector=%1 offset=%2 secLen=%3 target=%4 len=%5")
                               .arg(index).arg(offset).arg(sectorLength).arg(target).arg(length);
    auto fail = [&](DlCode code, const QString &why) { return refuse(code, target, fields + " refused: " + why); };

    // The length field must agree with what arrived: a payload of 116 bytes has to state 100.
    if (length != payload.size() - kSegmentHeader)
        return fail(DlCode::serialPacketLengthInvalid, QStringLiteral("data length field %1, %2 data bytes sent")
                                                           .arg(length).arg(payload.size() - kSegmentHeader));
    if (length == 0 || length > kMaxSegmentData)
        return fail(DlCode::serialPacketLengthInvalid, QStringLiteral("data length %1").arg(length));
    if (payload[13] != 0)
        return fail(DlCode::invalidSectorHeader, QStringLiteral("reserved byte is not 0"));
    const std::optional<ImageLayout> layout = layoutOf(target);
    if (!m_accepts(target) || !layout)
        return fail(DlCode::invalidTarget, QStringLiteral("no module for this target here"));
    if (offset % 4 != 0)
        return fail(DlCode::invalidSectorHeader, QStringLiteral("offset not 4-byte aligned"));
    // Only the segment that ends its sector may have an unaligned length: in a sector of 1002
    // bytes, 2 bytes at offset 1000 pass, while 2 bytes at offset 0 do not.
    if (length % 4 != 0 && offset + length != sectorLength)
        return fail(DlCode::invalidSectorHeader, QStringLiteral("unaligned length before the end of the sector"));

    // Accepted even while a download is active, so a sender can start over; what was collected
    // before is dropped.
    const bool startsFlash = offset == 0 && index == 0;
    if (startsFlash) {
        m_active = true;
        m_target = target;
        m_layout = *layout;
        m_image.clear();
        m_shortSectorSeen = false;
    } else if (!m_active) {
        return fail(DlCode::downloadNotActive, QStringLiteral("no download in progress"));
    } else if (target != m_target) {
        return fail(DlCode::invalidTarget, QStringLiteral("download in progress for target %1").arg(m_target));
    }

    if (offset == 0) {
        // Worked out before the sector fields are overwritten below. A new sector must directly
        // follow a complete, full-size one, because data is simply appended and a gap would shift
        // everything after it in the image.
        const bool previousComplete = m_nextOffset == m_sectorLength;
        if (!startsFlash && (index != m_sectorIndex + 1 || !previousComplete || m_shortSectorSeen))
            return fail(DlCode::invalidSector, QStringLiteral("expected sector %1 to continue")
                                                   .arg(previousComplete ? m_sectorIndex + 1 : m_sectorIndex));
        const std::uint32_t size = sectorSize(m_layout, index);
        if (sectorLength == 0 || sectorLength > size)
            return fail(DlCode::sectorSizeInvalid, QStringLiteral("sector %1 is %2 bytes on this module").arg(index).arg(size));
        m_sectorIndex = index;
        m_sectorLength = sectorLength;
        m_nextOffset = 0;
        // On the main layout a sector 4 of 40000 bytes is short of its 65536, so a sector 5 after
        // it is refused.
        m_shortSectorSeen = sectorLength < size; // only the last sector may be shorter
    } else {
        if (index != m_sectorIndex)
            return fail(DlCode::invalidSector, QStringLiteral("sector %1 is in progress").arg(m_sectorIndex));
        if (sectorLength != m_sectorLength)
            return fail(DlCode::sectorSizeInvalid, QStringLiteral("sector %1 started as %2 bytes").arg(index).arg(m_sectorLength));
        // Neither gaps nor repeats pass: after 232 bytes at offset 0, the next segment of this
        // sector must have offset 232.
        if (offset != m_nextOffset)
            return fail(DlCode::missedBytes, QStringLiteral("expected offset %1").arg(m_nextOffset));
    }
    if (offset + length > sectorLength)
        return fail(DlCode::sectorSizeInvalid, QStringLiteral("segment runs past the sector"));

    m_image.append(payload.mid(kSegmentHeader));
    m_nextOffset = offset + length;
    const DlCode code = m_nextOffset == m_sectorLength ? DlCode::sectorCplt : DlCode::rxOk;
    return {code, target, fields, startsFlash, {}, std::nullopt};
}

// A refusal leaves the download active, so the sender can supply what is lacking or activate
// again; only success clears the flag.
FlashReceiver::Result FlashReceiver::activate(const QByteArray &payload)
{
    if (payload.size() != 5)
        return refuse(DlCode::serialPacketLengthInvalid, 0, QStringLiteral("activate of %1 bytes").arg(payload.size()));
    const std::uint32_t length = u32(payload, 0);
    const int target = static_cast<std::uint8_t>(payload[4]);
    const QString fields = QStringLiteral("length=%1 target=%2").arg(length).arg(target);
    auto fail = [&](DlCode code, const QString &why) { return refuse(code, target, fields + " refused: " + why); };

    if (!m_active)
        return fail(DlCode::downloadNotActive, QStringLiteral("no download in progress"));
    if (target != m_target)
        return fail(DlCode::invalidTarget, QStringLiteral("download in progress for target %1").arg(m_target));
    if (m_nextOffset != m_sectorLength)
        return fail(DlCode::missedBytes, QStringLiteral("sector %1 incomplete").arg(m_sectorIndex));
    const auto received = static_cast<std::uint32_t>(m_image.size());
    // Tested first so that the unsigned subtraction below cannot wrap. With 1008 bytes received, a
    // length of 1000 passes with 8 bytes of padding, while 992 leaves 16 and is refused.
    if (length > received)
        return fail(DlCode::missedBytes, QStringLiteral("only %1 bytes received").arg(received));
    // Layouts pad to a multiple of 16 at most.
    if (received - length >= 16)
        return fail(DlCode::sectorSizeInvalid, QStringLiteral("%1 bytes received").arg(received));

    const QByteArray image = m_image.left(length);
    const qsizetype at = headerOffset(m_layout);
    // The header must lie wholly inside the image and state a length of at least 32 itself. The
    // size test has to come first, since the other reads use fixed positions within those 32
    // bytes; for the main layout it demands 504 + 32 = 536 bytes.
    if (image.size() < at + 32 || u16(image, at + 6) < 32)
        return fail(DlCode::invalidHdrLen, QStringLiteral("identification header missing or short"));
    if (u32(image, at) != kHeaderSignature)
        return fail(DlCode::invalidHdrSig, QStringLiteral("bad header signature"));
    if (u16(image, at + 4) != 1)
        return fail(DlCode::invalidHdrRev, QStringLiteral("header revision %1").arg(u16(image, at + 4)));
    if (u16(image, at + 8) != 1)
        return fail(DlCode::invalidBlockPointNo, QStringLiteral("block point number %1").arg(u16(image, at + 8)));

    // The version is packed as 3 bits major, 8 bits minor and 5 bits patch: 0x2043 gives 1, 2 and
    // 3.
    const std::uint16_t word = u16(image, at + 22);
    ImageVersion version{(word >> 13) & 7, (word >> 5) & 0xFF, word & 0x1F, std::nullopt};
    // The candidate number is read only when the field at +10 is at least 1; otherwise it stays
    // empty, which is distinct from candidate 0. Its offset +17 is odd, which works because
    // qFromLittleEndian needs no alignment.
    if (u16(image, at + 10) >= 1)
        version.releaseCandidate = u16(image, at + 17);
    m_active = false;
    return {DlCode::activating, target, fields, false, image, version};
}

} // namespace hv::devsim
