/*
 * Decodes the identify answer, supplies log texts for two messages and registers the decoders a
 * channel needs for SAPI answers.
 */
#include "sapi/sapi_messages.h"

#include "sapi/download_response.h"
#include "sapi/firmware_version_report.h"
#include "sapi/sapi_message_channel.h"
#include "services/error.h"

namespace hv::sapi {

IdentifyResponse IdentifyResponse::decode(const QByteArray &payload)
{
    if (payload.isEmpty())
        throw hv::Error(QStringLiteral("Identify response without a project id"));
    // Only the first byte counts. The unsigned cast keeps ids above 127 positive where char is
    // signed: 0xc8 gives 200, not -56.
    return IdentifyResponse(static_cast<std::uint8_t>(payload[0]));
}

QString IdentifyResponse::text() const
{
    return QStringLiteral("IdentifyResponse(projectId: %1)").arg(m_projectIdNumber);
}

QString SystemActionRequest::text() const
{
    return QStringLiteral("SystemActionRequest(%1)").arg(sysActionText(m_action));
}

void registerSapiDecoders(SapiMessageChannel &channel)
{
    // Each call also ties the type to its id, so a request for IdentifyResponse expects command 7.
    channel.registerDecoder<DownloadResponse>(SapiCommand::downloadResponse);
    channel.registerDecoder<IdentifyResponse>(SapiCommand::identifyResponse);
    channel.registerDecoder<FirmwareVersionReport>(SapiCommand::firmwareVersionReport);
}

} // namespace hv::sapi
