/*
 * Decodes the Basecam answers, tells a channel which type to build for each command id, and
 * supplies the filter that ties a confirm or error to the request it answers.
 */
#include "sapi/basecam_messages.h"

#include "sapi/sapi_message_channel.h"
#include "sapi/sapi_packet.h"
#include "services/error.h"

namespace hv::sapi {

BasecamBoardInfo BasecamBoardInfo::decode(const QByteArray &payload)
{
    // Only the length is checked: 17 bytes throw, 18 or more are kept as they came.
    if (payload.size() < kMinimumSize)
        throw hv::Error(QStringLiteral("Board information too short: %1 bytes (min %2)")
                            .arg(payload.size())
                            .arg(kMinimumSize));
    return BasecamBoardInfo(payload);
}

int BasecamConfirm::confirmedCommandId() const
{
    const QByteArray bytes = payload();
    // The cast keeps 0xFF at 255 where char is signed, so -1 can only mean an empty payload.
    return bytes.isEmpty() ? -1 : static_cast<std::uint8_t>(bytes[0]);
}

QString BasecamError::text() const
{
    const QByteArray bytes = payload();
    // mid(2) is empty for payloads of up to two bytes; byte 1 is left out of the text.
    return QStringLiteral("BasecamError(cmdId: 0x%1, data: %2)")
        .arg(bytes.isEmpty() ? QStringLiteral("?") : QString::number(static_cast<std::uint8_t>(bytes[0]), 16))
        .arg(hexBytes(bytes.mid(2)));
}

SapiPacketFilter basecamFilter(std::uint8_t requestCommandId)
{
    return [requestCommandId](const SapiPacket &packet) {
        if (packet.commandId != BasecamCommand::confirm && packet.commandId != BasecamCommand::error)
            return true;
        // For a request 0x56, a confirm starting with 0x33 or holding no bytes is passed over.
        return !packet.payload.isEmpty() && static_cast<std::uint8_t>(packet.payload[0]) == requestCommandId;
    };
}

void registerBasecamDecoders(SapiMessageChannel &channel)
{
    channel.registerDecoder<BasecamConfirm>(BasecamCommand::confirm);
    channel.registerDecoder<BasecamError>(BasecamCommand::error);
    channel.registerDecoder<BasecamBoardInfo>(BasecamCommand::boardInfo);
    channel.registerDecoder<BasecamResetNotice>(BasecamCommand::resetNotice);
    // These two ids get no type of their own; their payload is passed on raw.
    for (std::uint8_t id : {std::uint8_t(0x19), std::uint8_t(0x15)})
        channel.registerDecoder(
            id, [id](const QByteArray &payload) -> SapiMessagePtr { return std::make_shared<const RawSapiMessage>(id, payload); },
            std::nullopt);
}

} // namespace hv::sapi
