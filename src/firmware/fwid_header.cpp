/*
 * Decodes a fixed 32-byte little-endian header into an FWIDHeader and renders it as text.
 * parseFwidHeader checks length, signature and revision in that order and throws at the first that
 * fails, so the remaining fields are read only from a revision 1 header. versionString turns the
 * packed version into display text, and text() reuses it for the log line.
 */
#include "firmware/fwid_header.h"

#include "firmware/firmware_errors.h"
#include "registry/packed_version.h"

#include <QtEndian>

namespace hv::firmware {

namespace {

// Works at any offset, aligned or not, and checks no bounds: the size test in parseFwidHeader
// covers the reads, the last being four bytes at 28, which end at 32.
template<typename T>
T le(QByteArrayView bytes, int offset)
{
    return qFromLittleEndian<T>(bytes.data() + offset);
}

} // namespace

FWIDHeader parseFwidHeader(QByteArrayView bytes)
{
    if (bytes.size() < FWIDHeader::kSize)
        throw FirmwareImageError(QStringLiteral("Header data too short"));
    FWIDHeader header;
    header.dlHdrSig = le<quint32>(bytes, 0);
    if (header.dlHdrSig != FWIDHeader::kSignature)
        throw FirmwareImageError(QStringLiteral("Invalid Header Signature: 0x%1 != 0x%2")
                                     .arg(header.dlHdrSig, 0, 16)
                                     .arg(FWIDHeader::kSignature, 0, 16));
    header.dlHdrRev = le<quint16>(bytes, 4);
    if (header.dlHdrRev != 1)
        throw FirmwareImageError(QStringLiteral("Unsupported Header revision: %1").arg(header.dlHdrRev));
    header.dlHdrLen = le<quint16>(bytes, 6);
    header.blockPointNo = le<quint16>(bytes, 8);
    header.minorRev = le<quint16>(bytes, 10);
    header.dlSignature = le<quint32>(bytes, 12);
    header.productId = le<quint8>(bytes, 16);
    // With minorRev 0 both optionals stay unset and bytes 17 to 19 go unread, so absent can be
    // told from zero or false.
    if (header.minorRev >= 1) {
        header.releaseCandidate = le<quint16>(bytes, 17);
        header.isDebug = (le<quint8>(bytes, 19) & 1) != 0;
    }
    header.gitClean = le<quint8>(bytes, 20);
    header.target = le<quint8>(bytes, 21);
    header.fwVersion = le<quint16>(bytes, 22);
    header.flashStart = le<quint32>(bytes, 24);
    header.flashEnd = le<quint32>(bytes, 28);
    return header;
}

QString FWIDHeader::versionString() const
{
    QString version = registry::PackedVersion::unpack(fwVersion).text();
    if (releaseCandidate)
        version += QStringLiteral(".%1").arg(*releaseCandidate);
    return version;
}

QString FWIDHeader::text() const
{
    const QString rc = releaseCandidate ? QString::number(*releaseCandidate) : QStringLiteral("null");
    const QString debug = isDebug ? (*isDebug ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
    // The first arg call fills %1 to %9 and the second the lowest markers left, %10 to %15, so
    // arguments must follow the markers' order.
    return QStringLiteral("FWIDHeader(dlHdrSig: 0x%1, dlHdrRev: %2, dlHdrLen: %3, blockPointNo: %4, minorRev: %5, "
                          "dlSignature: 0x%6, productId: %7, releaseCandidate: %8, isDebug: %9, gitClean: %10, "
                          "target: %11, fwVersion: %12 (%13), flashStart: 0x%14, flashEnd: 0x%15)")
        .arg(QString::number(dlHdrSig, 16), QString::number(dlHdrRev), QString::number(dlHdrLen),
             QString::number(blockPointNo), QString::number(minorRev), QString::number(dlSignature, 16),
             QString::number(productId), rc, debug)
        .arg(QString::number(gitClean), QString::number(target), QString::number(fwVersion), versionString(),
             QString::number(flashStart, 16), QString::number(flashEnd, 16));
}

} // namespace hv::firmware
