#pragma once

#include "sapi/sapi_client.h"
#include "sapi/sapi_message.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

namespace hv::sapi {

// Readable name of a message type for error texts ("IdentifyResponse").
QString messageTypeName(const std::type_info &type);

// Typed messages over a SapiClient: decodes received packets through registered decoders and
// infers the expected response id of a request from the requested response type.
class SapiMessageChannel : public QObject {
    Q_OBJECT
public:
    // Payload -> message; throws (any std::exception) when the payload is malformed.
    using Decoder = std::function<SapiMessagePtr(const QByteArray &payload)>;

    explicit SapiMessageChannel(SapiClient *client, QObject *parent = nullptr);

    // One decoder per command id and one command id per response type. `type` may be left
    // out for messages that are received but never requested.
    void registerDecoder(std::uint8_t commandId, Decoder decoder, std::optional<std::type_index> type);

    // For message types with `static T decode(const QByteArray &payload)`.
    template <class T>
    void registerDecoder(std::uint8_t commandId)
    {
        registerDecoder(
            commandId, [](const QByteArray &payload) -> SapiMessagePtr { return std::make_shared<const T>(T::decode(payload)); },
            std::type_index(typeid(T)));
    }

    // Fire and forget.
    void send(const SapiMessage &message);

    // Sends the request and returns the answer of type T. The expected id is the one registered
    // for T (for T = SapiMessage: the request's own id); an unregistered T fails at once, before
    // anything is sent. An answer carrying `errorId` fails with SapiErrorResponseException.
    template <class T>
    QCoro::Task<std::shared_ptr<const T>> request(const SapiMessage &request, std::chrono::milliseconds timeout,
                                                  std::optional<std::uint8_t> errorId = std::nullopt,
                                                  SapiPacketFilter filter = {})
    {
        constexpr bool general = std::is_same_v<T, SapiMessage>;
        const std::uint8_t expected = expectedIdFor(typeid(T), general, request.commandId());
        auto packet = m_client->sendAndWait(request.commandId(), request.payload(), expected, errorId,
                                            std::move(filter), timeout);
        return awaitTyped<T>(std::move(packet), m_registry, errorId);
    }

    SapiClient *client() const { return m_client; }

signals:
    // Every received packet that has a decoder, decoded.
    void messageReceived(hv::sapi::SapiMessagePtr message);
    // A decoder failed (SapiDecodingException).
    void messageError(std::exception_ptr error);

private:
    struct Registry {
        std::map<std::uint8_t, Decoder> decoders;
        std::map<std::type_index, std::uint8_t> types;
    };

    std::uint8_t expectedIdFor(const std::type_info &type, bool general, std::uint8_t requestId) const;
    void onPacket(const SapiPacket &packet);
    // The decoded message, or a RawSapiMessage when no decoder is registered for the id.
    static SapiMessagePtr decode(const Registry &registry, const SapiPacket &packet);
    [[noreturn]] static void failUnexpected(const SapiMessagePtr &message, std::optional<std::uint8_t> errorId,
                                            const std::type_info &expected);

    // Static with everything by value: the channel may be gone when the answer arrives.
    template <class T>
    static QCoro::Task<std::shared_ptr<const T>> awaitTyped(QCoro::Task<SapiPacket> pending,
                                                            std::shared_ptr<const Registry> registry,
                                                            std::optional<std::uint8_t> errorId)
    {
        const SapiPacket packet = co_await std::move(pending);
        SapiMessagePtr message = decode(*registry, packet);
        if (auto typed = std::dynamic_pointer_cast<const T>(message))
            co_return typed;
        failUnexpected(message, errorId, typeid(T));
    }

    QPointer<SapiClient> m_client;
    std::shared_ptr<Registry> m_registry = std::make_shared<Registry>();
};

} // namespace hv::sapi
