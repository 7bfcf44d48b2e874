#pragma once

#include "services/error.h"

#include <QString>

#include <chrono>
#include <cstdint>

// The failures of the SAPI framing, parser and client. Grouped in one header because each is a
// few lines and they are always caught together.
namespace hv::sapi {

// A frame whose header does not add up.
HV_DECLARE_ERROR(SapiFramingException, hv::Error)

// A frame whose CRC16 does not match; carries the damaged frame's command id.
class SapiCrcException : public hv::Error {
public:
    SapiCrcException(const QString &message, std::uint8_t commandId)
        : hv::Error("SapiCrcException", QStringLiteral("%1 (Cmd: 0x%2)").arg(message, QString::number(commandId, 16))),
          m_commandId(commandId)
    {
    }
    std::uint8_t commandId() const { return m_commandId; }

private:
    std::uint8_t m_commandId;
};

// A packet that its registered decoder could not turn into a message.
class SapiDecodingException : public hv::Error {
public:
    SapiDecodingException(std::uint8_t commandId, const QString &cause)
        : hv::Error("SapiDecodingException",
                    QStringLiteral("Failed to decode command 0x%1. Cause: %2").arg(commandId, 0, 16).arg(cause)),
          m_commandId(commandId)
    {
    }
    std::uint8_t commandId() const { return m_commandId; }

private:
    std::uint8_t m_commandId;
};

// The device answered a request with its error response; `response` is that message's text.
class SapiErrorResponseException : public hv::Error {
public:
    explicit SapiErrorResponseException(const QString &response)
        : hv::Error("SapiErrorResponseException", QStringLiteral("Received error response: %1").arg(response))
    {
    }
};

// No answer within the request's time-out. A plain error: its text is the message alone.
class SapiTimeoutError : public hv::Error {
public:
    SapiTimeoutError(std::uint8_t requestId, std::uint8_t expectedId, std::chrono::milliseconds timeout)
        : hv::Error(QStringLiteral("Request 0x%1 (expecting 0x%2) timed out")
                        .arg(requestId, 0, 16)
                        .arg(expectedId, 0, 16)),
          m_timeout(timeout)
    {
    }
    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace hv::sapi
