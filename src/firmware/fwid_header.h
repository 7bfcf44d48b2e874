#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace hv::firmware {

// The 32-byte identification header inside every Halvorine module image.
struct FWIDHeader {
    static constexpr quint32 kSignature = 0x444C4944;
    static constexpr int kSize = 32;

    quint32 dlHdrSig = 0;
    quint16 dlHdrRev = 0;
    quint16 dlHdrLen = 0;
    quint16 blockPointNo = 0;
    quint16 minorRev = 0;
    quint32 dlSignature = 0;
    quint8 productId = 0;
    std::optional<quint16> releaseCandidate; // only with minorRev >= 1
    std::optional<bool> isDebug;             // only with minorRev >= 1
    quint8 gitClean = 0;
    quint8 target = 0;
    quint16 fwVersion = 0;
    quint32 flashStart = 0;
    quint32 flashEnd = 0;

    // "1.2.3", or "1.2.3.{releaseCandidate}" when the header carries one.
    QString versionString() const;
    // "FWIDHeader(dlHdrSig: 0x444c4944, ...)", for log lines.
    QString text() const;
};

// Parses the first 32 bytes; throws FirmwareImageError for a short slice, a wrong signature or
// an unsupported revision.
FWIDHeader parseFwidHeader(QByteArrayView bytes);

} // namespace hv::firmware
