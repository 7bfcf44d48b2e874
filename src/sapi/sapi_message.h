#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace hv::sapi {

// Anything sent or received over a message channel: a command id and a payload.
class SapiMessage {
public:
    virtual ~SapiMessage() = default;
    virtual std::uint8_t commandId() const = 0;
    virtual QByteArray payload() const = 0;
    // For logs and error texts.
    virtual QString text() const;
};

using SapiMessagePtr = std::shared_ptr<const SapiMessage>;

// A packet that no decoder claims, kept as it came.
class RawSapiMessage : public SapiMessage {
public:
    RawSapiMessage(std::uint8_t commandId, QByteArray payload) : m_commandId(commandId), m_payload(std::move(payload)) {}
    std::uint8_t commandId() const override { return m_commandId; }
    QByteArray payload() const override { return m_payload; }

private:
    std::uint8_t m_commandId;
    QByteArray m_payload;
};

} // namespace hv::sapi
