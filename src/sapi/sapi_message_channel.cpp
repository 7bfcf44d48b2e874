/*
 * Translates between packets and typed messages with two tables, command id to decoder and
 * response type to command id. Received packets take two paths: onPacket() decodes those with a
 * decoder and emits them, while the answer to a request is decoded separately by the task awaiting
 * it. Both paths use the same registry, which such a task keeps alive by shared ownership.
 */
#include "sapi/sapi_message_channel.h"

#include "sapi/sapi_errors.h"
#include "services/logger.h"

#include <cxxabi.h>

#include <cstdlib>

namespace hv::sapi {

QString messageTypeName(const std::type_info &type)
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
    // The demangler allocates its result with malloc, so it must be freed here; after a failure
    // the pointer is null, which free accepts.
    std::free(demangled);
    // Keeps what follows the last "::", so "hv::sapi::IdentifyResponse" becomes
    // "IdentifyResponse".
    const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
    return colons >= 0 ? name.mid(colons + 2) : name;
}

SapiMessageChannel::SapiMessageChannel(SapiClient *client, QObject *parent) : QObject(parent), m_client(client)
{
    connect(client, &SapiClient::packetReceived, this, &SapiMessageChannel::onPacket);
}

void SapiMessageChannel::registerDecoder(std::uint8_t commandId, Decoder decoder, std::optional<std::type_index> type)
{
    // Registering an id again replaces its decoder, also for requests already waiting, since they
    // share this registry.
    m_registry->decoders[commandId] = std::move(decoder);
    if (type)
        m_registry->types[*type] = commandId;
}

void SapiMessageChannel::send(const SapiMessage &message)
{
    m_client->send(message.commandId(), message.payload());
}

std::uint8_t SapiMessageChannel::expectedIdFor(const std::type_info &type, bool general, std::uint8_t requestId) const
{
    // A registered type wins; only the general request falls back to its own command id.
    const auto it = m_registry->types.find(std::type_index(type));
    if (it != m_registry->types.end())
        return it->second;
    if (general)
        return requestId;
    throw hv::Error(QStringLiteral("Cannot infer expected response ID for type %1. Did you forget to register a decoder?")
                        .arg(messageTypeName(type)));
}

SapiMessagePtr SapiMessageChannel::decode(const Registry &registry, const SapiPacket &packet)
{
    const auto it = registry.decoders.find(packet.commandId);
    if (it == registry.decoders.end())
        return std::make_shared<const RawSapiMessage>(packet.commandId, packet.payload);
    try {
        return it->second(packet.payload);
    } catch (const std::exception &e) {
        throw SapiDecodingException(packet.commandId, services::errorText(e));
    }
}

void SapiMessageChannel::failUnexpected(const SapiMessagePtr &message, std::optional<std::uint8_t> errorId,
                                        const std::type_info &expected)
{
    if (errorId && message->commandId() == *errorId)
        throw SapiErrorResponseException(message->text());
    // typeid on a reference to a polymorphic object gives the dynamic type, so the text names the
    // concrete class, such as RawSapiMessage for an id without a decoder.
    const SapiMessage &actual = *message;
    throw hv::Error(QStringLiteral("Unexpected response type: %1 (Expected %2)")
                        .arg(messageTypeName(typeid(actual)), messageTypeName(expected)));
}

void SapiMessageChannel::onPacket(const SapiPacket &packet)
{
    // decode() would wrap an unknown id in a RawSapiMessage; this check keeps such packets out of
    // messageReceived.
    if (!m_registry->decoders.contains(packet.commandId))
        return;
    SapiMessagePtr message;
    try {
        message = decode(*m_registry, packet);
    } catch (...) {
        // Passed on as a value, because an exception must not leave a slot through Qt's signal
        // delivery.
        emit messageError(std::current_exception());
        return;
    }
    emit messageReceived(message);
}

} // namespace hv::sapi
