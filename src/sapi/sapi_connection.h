#pragma once

#include "sapi/sapi_client.h"
#include "sapi/sapi_message_channel.h"
#include "serial/byte_port.h"
#include "serial/serial_helpers.h"

#include <QString>

#include <memory>

namespace hv::sapi {

// An open port with its client and message channel; closes the client, then the port, when
// closed or destroyed, so no path leaves the port open.
class SapiConnection {
public:
    explicit SapiConnection(std::unique_ptr<serial::BytePort> port);
    ~SapiConnection();
    SapiConnection(const SapiConnection &) = delete;
    SapiConnection &operator=(const SapiConnection &) = delete;

    // A SAPI module's port (921600 8N1 by default) with the SAPI decoders registered.
    static std::unique_ptr<SapiConnection> openSapi(const QString &portName,
                                                    const serial::PortOpener &opener = serial::openHalvorinePort);
    // A Basecam controller's port (256000 8N1 by default) with the Basecam decoders registered.
    static std::unique_ptr<SapiConnection> openBasecam(const QString &portName,
                                                       const serial::PortOpener &opener = serial::openBasecamPort);

    serial::BytePort &port() const { return *m_port; }
    SapiClient &client() const { return *m_client; }
    SapiMessageChannel &channel() const { return *m_channel; }

    // Closes the client, then the port. Never throws; harmless to call twice.
    void close() noexcept;

private:
    std::unique_ptr<serial::BytePort> m_port;
    std::unique_ptr<SapiClient> m_client;
    std::unique_ptr<SapiMessageChannel> m_channel;
    bool m_closed = false;
};

} // namespace hv::sapi
