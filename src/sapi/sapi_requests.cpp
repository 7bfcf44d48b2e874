/*
 * Builds the request message for a module command and passes it to the caller's channel, either
 * returning the task that yields the typed answer or just sending.
 */
#include "sapi/sapi_requests.h"

namespace hv::sapi {

QCoro::Task<std::shared_ptr<const IdentifyResponse>> requestIdentify(SapiMessageChannel &channel,
                                                                     std::chrono::milliseconds timeout)
{
    return channel.request<IdentifyResponse>(IdentifyRequest(), timeout);
}

QCoro::Task<std::shared_ptr<const FirmwareVersionReport>>
requestFirmwareVersions(SapiMessageChannel &channel, bool clearCache, std::chrono::milliseconds timeout)
{
    return channel.request<FirmwareVersionReport>(FirmwareVersionRequest(clearCache), timeout);
}

// Same message as requestFirmwareVersions with clearCache true; only the way it is sent differs.
void sendClearVersionCache(SapiMessageChannel &channel)
{
    channel.send(FirmwareVersionRequest(true));
}

void sendSystemAction(SapiMessageChannel &channel, SysAction action)
{
    channel.send(SystemActionRequest(action));
}

} // namespace hv::sapi
