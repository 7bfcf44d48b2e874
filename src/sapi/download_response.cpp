/*
 * Turns a module's two-byte answer to a flash command into a DownloadResponse and back, and gives
 * its status a readable name.
 */
#include "sapi/download_response.h"

#include "sapi/sapi_messages.h"

#include <array>

namespace hv::sapi {

namespace {
// Indexed by the numeric value of DlStatus, so order and length must follow the enum. The length
// is also decode's limit for known codes: 17 is the last one accepted.
constexpr std::array<const char *, 18> kNames = {
    "rxOk",           "sectorCplt",         "invalidCrc",        "activating",     "missedBytes",
    "invalidTarget",  "invalidSectorHeader", "invalidSector",    "sectorSizeInvalid", "downloadNotActive",
    "sectorWriteFailed", "serialPacketLengthInvalid", "nullPointer", "invalidHdrSig", "invalidHdrRev",
    "invalidHdrLen",  "invalidBlockPointNo", "invalidSignature",
};
} // namespace

QString dlStatusText(DlStatus status)
{
    return QStringLiteral("DlStatus.") + QString::fromLatin1(kNames.at(static_cast<std::size_t>(status)));
}

DownloadResponse DownloadResponse::decode(const QByteArray &payload)
{
    // The bytes 05 02 give byte0 5 and invalidCrc, and payload() writes the same two bytes back. A
    // replaced code is not kept: 00 20 comes back as 00 00.
    const auto byte0 = payload.size() > 0 ? static_cast<std::uint8_t>(payload[0]) : std::uint8_t(0);
    const auto code = payload.size() > 1 ? static_cast<std::uint8_t>(payload[1]) : std::uint8_t(0);
    const DlStatus status = code < kNames.size() ? static_cast<DlStatus>(code) : DlStatus::rxOk;
    return DownloadResponse(status, byte0);
}

std::uint8_t DownloadResponse::commandId() const
{
    return SapiCommand::downloadResponse;
}

QByteArray DownloadResponse::payload() const
{
    QByteArray bytes;
    bytes.append(static_cast<char>(m_byte0));
    bytes.append(static_cast<char>(m_status));
    return bytes;
}

QString DownloadResponse::text() const
{
    return QStringLiteral("DownloadResponse(%1)").arg(dlStatusText(m_status));
}

} // namespace hv::sapi
