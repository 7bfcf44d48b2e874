#pragma once

#include "sapi/sapi_message.h"
#include "sapi/sys_action.h"

#include <cstdint>

// The small SAPI request and answer messages (identify, version request, system action).
// Kept together because each is a handful of lines; the version report and the download
// response have files of their own.
namespace hv::sapi {

class SapiMessageChannel;

namespace SapiCommand {
inline constexpr std::uint8_t flashSegment = 2;
inline constexpr std::uint8_t activateImage = 3;
inline constexpr std::uint8_t downloadResponse = 4;
inline constexpr std::uint8_t abortFlashing = 5;
inline constexpr std::uint8_t identifyRequest = 6;
inline constexpr std::uint8_t identifyResponse = 7;
inline constexpr std::uint8_t firmwareVersionRequest = 9;
inline constexpr std::uint8_t firmwareVersionReport = 10;
inline constexpr std::uint8_t systemActionRequest = 11;
} // namespace SapiCommand

// Asks the module on a port which project it is.
class IdentifyRequest : public SapiMessage {
public:
    std::uint8_t commandId() const override { return SapiCommand::identifyRequest; }
    QByteArray payload() const override { return QByteArray(1, '\0'); }
};

// The project id number of the module answering on the port.
class IdentifyResponse : public SapiMessage {
public:
    explicit IdentifyResponse(int projectIdNumber) : m_projectIdNumber(projectIdNumber) {}
    // Throws hv::Error on an empty payload.
    static IdentifyResponse decode(const QByteArray &payload);

    int projectIdNumber() const { return m_projectIdNumber; }
    std::uint8_t commandId() const override { return SapiCommand::identifyResponse; }
    QByteArray payload() const override { return QByteArray(1, static_cast<char>(m_projectIdNumber)); }
    QString text() const override;

private:
    int m_projectIdNumber;
};

// Asks for the firmware versions of every module behind the port; with clearCache the
// modules are asked afresh instead of answering from the cache.
class FirmwareVersionRequest : public SapiMessage {
public:
    explicit FirmwareVersionRequest(bool clearCache = false) : m_clearCache(clearCache) {}
    bool clearCache() const { return m_clearCache; }
    std::uint8_t commandId() const override { return SapiCommand::firmwareVersionRequest; }
    QByteArray payload() const override { return QByteArray(1, m_clearCache ? '\1' : '\0'); }

private:
    bool m_clearCache;
};

// One system action; no answer comes back.
class SystemActionRequest : public SapiMessage {
public:
    explicit SystemActionRequest(SysAction action) : m_action(action) {}
    SysAction action() const { return m_action; }
    std::uint8_t commandId() const override { return SapiCommand::systemActionRequest; }
    QByteArray payload() const override { return QByteArray(1, static_cast<char>(m_action)); }
    QString text() const override;

private:
    SysAction m_action;
};

// Registers the decoders of the SAPI answers: download response, identify response, version report.
void registerSapiDecoders(SapiMessageChannel &channel);

} // namespace hv::sapi
