#pragma once

#include "sapi/firmware_version_report.h"
#include "sapi/sapi_message_channel.h"
#include "sapi/sapi_messages.h"
#include "sapi/sys_action.h"

#include <QCoroTask>

#include <chrono>
#include <memory>

// One function per SAPI module command, over a message channel with the SAPI decoders.
namespace hv::sapi {

// The module's project id number (IdentifyResponse), no error id, no filter.
QCoro::Task<std::shared_ptr<const IdentifyResponse>> requestIdentify(SapiMessageChannel &channel,
                                                                     std::chrono::milliseconds timeout);

// The firmware versions of every module behind the port.
QCoro::Task<std::shared_ptr<const FirmwareVersionReport>>
requestFirmwareVersions(SapiMessageChannel &channel, bool clearCache, std::chrono::milliseconds timeout);

// Asks the modules to refresh their version cache; the report that follows is not awaited.
void sendClearVersionCache(SapiMessageChannel &channel);

// No answer comes back; whether the module acted cannot be told.
void sendSystemAction(SapiMessageChannel &channel, SysAction action);

} // namespace hv::sapi
