#pragma once

#include "registry/image_layout.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace hv::devsim {

// Download status codes a module answers with (byte 1 of the DL response).
enum class DlCode : std::uint8_t {
    rxOk = 0,
    sectorCplt = 1,
    invalidCrc = 2,
    activating = 3,
    missedBytes = 4,
    invalidTarget = 5,
    invalidSectorHeader = 6,
    invalidSector = 7,
    sectorSizeInvalid = 8,
    downloadNotActive = 9,
    sectorWriteFailed = 10,
    serialPacketLengthInvalid = 11,
    nullPointer = 12,
    invalidHdrSig = 13,
    invalidHdrRev = 14,
    invalidHdrLen = 15,
    invalidBlockPointNo = 16,
    invalidSignature = 17,
};

QString dlCodeName(DlCode code);

// Version carried by an image's identification header.
struct ImageVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::optional<int> releaseCandidate;
};

// The module side of a download: reassembles sectors from segment writes, checks every header
// field as a module would, and on activation hands back the image and the version it carries.
class FlashReceiver {
public:
    struct Result {
        DlCode code = DlCode::rxOk;
        int target = 0;
        QString detail;          // what was received, or why it was refused
        bool startsFlash = false; // the first segment of a flash (the one that erases)
        QByteArray image;        // on activation: the image, unpadded
        std::optional<ImageVersion> version;
    };

    // accepts(target number): whether a module behind this port answers to that target.
    explicit FlashReceiver(std::function<bool(int)> accepts) : m_accepts(std::move(accepts)) {}

    Result segment(const QByteArray &payload);
    Result activate(const QByteArray &payload);
    void abort() { m_active = false; }
    bool active() const { return m_active; }

private:
    std::function<bool(int)> m_accepts;
    bool m_active = false;
    int m_target = 0;
    registry::ImageLayout m_layout = registry::ImageLayout::main;
    std::uint32_t m_sectorIndex = 0;
    std::uint32_t m_sectorLength = 0;
    std::uint32_t m_nextOffset = 0; // == m_sectorLength when the sector is complete
    bool m_shortSectorSeen = false;
    QByteArray m_image;
};

} // namespace hv::devsim
