/*
 * Builds the port, client and message channel as one stack, each layer created with a raw pointer
 * to the one below, and shuts it down from the client to the port.
 */
#include "sapi/sapi_connection.h"

#include "sapi/basecam_messages.h"
#include "sapi/sapi_messages.h"

namespace hv::sapi {

// The initializers rely on the members' declaration order of port, client, channel. Destruction
// runs in reverse, so the port outlives both layers above it.
SapiConnection::SapiConnection(std::unique_ptr<serial::BytePort> port)
    : m_port(std::move(port)),
      m_client(std::make_unique<SapiClient>(m_port.get())),
      m_channel(std::make_unique<SapiMessageChannel>(m_client.get()))
{
}

SapiConnection::~SapiConnection()
{
    close();
}

std::unique_ptr<SapiConnection> SapiConnection::openSapi(const QString &portName, const serial::PortOpener &opener)
{
    auto connection = std::make_unique<SapiConnection>(opener(portName));
    registerSapiDecoders(connection->channel());
    return connection;
}

std::unique_ptr<SapiConnection> SapiConnection::openBasecam(const QString &portName, const serial::PortOpener &opener)
{
    auto connection = std::make_unique<SapiConnection>(opener(portName));
    registerBasecamDecoders(connection->channel());
    return connection;
}

void SapiConnection::close() noexcept
{
    if (m_closed)
        return;
    // Set before the work, so a later call, such as the destructor's after an explicit close,
    // returns at once.
    m_closed = true;
    try {
        m_client->close();
    } catch (...) {
        // Closing the port below matters more than a failure while failing pending requests.
    }
    serial::closePort(m_port.get());
}

} // namespace hv::sapi
