#pragma once

#include "sapi/sapi_client.h"
#include "sapi/sapi_message.h"

#include <cstdint>

// The Basecam (SimpleBGC) serial messages the system uses; same framing as SAPI. Kept together
// because each is a handful of lines.
namespace hv::sapi {

class SapiMessageChannel;

namespace BasecamCommand {
inline constexpr std::uint8_t confirm = 0x43;
inline constexpr std::uint8_t error = 0xFF;
inline constexpr std::uint8_t boardInfo = 0x56;
inline constexpr std::uint8_t bootToBootloader = 0x33;
inline constexpr std::uint8_t resetNotice = 0x72;
inline constexpr std::uint8_t canFlashStart = 0x4E;
inline constexpr std::uint8_t canFlashWrite = 0x51;
inline constexpr std::uint8_t canFlashFinish = 0x53;
} // namespace BasecamCommand

// A Basecam request with a fixed command id and payload (board info, boot, CAN flash commands).
class BasecamRequest : public SapiMessage {
public:
    explicit BasecamRequest(std::uint8_t commandId, QByteArray payload = {})
        : m_commandId(commandId), m_payload(std::move(payload))
    {
    }
    std::uint8_t commandId() const override { return m_commandId; }
    QByteArray payload() const override { return m_payload; }

private:
    std::uint8_t m_commandId;
    QByteArray m_payload;
};

// Base of the Basecam answers: they keep their payload as it came.
class BasecamAnswer : public SapiMessage {
public:
    explicit BasecamAnswer(QByteArray payload) : m_payload(std::move(payload)) {}
    QByteArray payload() const override { return m_payload; }

private:
    QByteArray m_payload;
};

// The controller's board information (at least 18 bytes; the content is not used).
class BasecamBoardInfo : public BasecamAnswer {
public:
    static constexpr int kMinimumSize = 18;
    using BasecamAnswer::BasecamAnswer;
    // Throws hv::Error for payloads shorter than 18 bytes.
    static BasecamBoardInfo decode(const QByteArray &payload);
    std::uint8_t commandId() const override { return BasecamCommand::boardInfo; }
};

// Confirms the command id in byte 0.
class BasecamConfirm : public BasecamAnswer {
public:
    using BasecamAnswer::BasecamAnswer;
    static BasecamConfirm decode(const QByteArray &payload) { return BasecamConfirm(payload); }
    std::uint8_t commandId() const override { return BasecamCommand::confirm; }
    int confirmedCommandId() const;
};

// Refuses the command id in byte 0; the bytes from 2 on are error data.
class BasecamError : public BasecamAnswer {
public:
    using BasecamAnswer::BasecamAnswer;
    static BasecamError decode(const QByteArray &payload) { return BasecamError(payload); }
    std::uint8_t commandId() const override { return BasecamCommand::error; }
    QString text() const override;
};

// The controller is resetting (answer to the boot command).
class BasecamResetNotice : public BasecamAnswer {
public:
    using BasecamAnswer::BasecamAnswer;
    static BasecamResetNotice decode(const QByteArray &payload) { return BasecamResetNotice(payload); }
    std::uint8_t commandId() const override { return BasecamCommand::resetNotice; }
};

// A confirm or error answer counts for a request only when its byte 0 names the request's
// command id; other answers match by id alone.
SapiPacketFilter basecamFilter(std::uint8_t requestCommandId);

// Registers the Basecam answer decoders (board info, confirm, error, reset notice, 0x19, 0x15).
void registerBasecamDecoders(SapiMessageChannel &channel);

} // namespace hv::sapi
