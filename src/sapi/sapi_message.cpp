/*
 * Default text gives the command id and payload size, not the bytes.
 */
#include "sapi/sapi_message.h"

#include "sapi/sapi_packet.h"

namespace hv::sapi {

QString SapiMessage::text() const
{
    return SapiPacket{commandId(), payload()}.text();
}

} // namespace hv::sapi
