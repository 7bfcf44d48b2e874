#pragma once

#include "sapi/sapi_message.h"

#include <cstdint>

namespace hv::sapi {

// Status of a module's answer to a flash command.
enum class DlStatus {
    rxOk = 0,
    sectorCplt,
    invalidCrc,
    activating,
    missedBytes,
    invalidTarget,
    invalidSectorHeader,
    invalidSector,
    sectorSizeInvalid,
    downloadNotActive,
    sectorWriteFailed,
    serialPacketLengthInvalid,
    nullPointer,
    invalidHdrSig,
    invalidHdrRev,
    invalidHdrLen,
    invalidBlockPointNo,
    invalidSignature,
};

// "DlStatus.rxOk"
QString dlStatusText(DlStatus status);

// A module's answer to a flash segment or activation: the status in byte 1 (byte 0 unused).
class DownloadResponse : public SapiMessage {
public:
    explicit DownloadResponse(DlStatus status, std::uint8_t byte0 = 0) : m_status(status), m_byte0(byte0) {}
    // Unknown status codes, and a payload too short to hold one, read as rxOk.
    static DownloadResponse decode(const QByteArray &payload);

    DlStatus status() const { return m_status; }
    std::uint8_t commandId() const override;
    QByteArray payload() const override;
    QString text() const override;

private:
    DlStatus m_status;
    std::uint8_t m_byte0;
};

} // namespace hv::sapi
