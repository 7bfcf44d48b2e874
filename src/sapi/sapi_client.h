#pragma once

#include "sapi/sapi_packet.h"
#include "sapi/sapi_packet_transformer.h"
#include "serial/byte_port.h"
#include "serial/serial_port_sink.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace hv::sapi {

using SapiPacketFilter = std::function<bool(const SapiPacket &)>;

// Request/response over one open port: sends packets and matches received ones to pending
// requests by response command id, oldest first, with optional filters and time-outs.
// Logger SapiClient. Does not own the port; close the client first, then the port.
class SapiClient : public QObject {
    Q_OBJECT
public:
    explicit SapiClient(serial::BytePort *port, QObject *parent = nullptr);
    ~SapiClient() override;

    // Sends without waiting for an answer. Write failures are logged and rethrown.
    void send(std::uint8_t commandId, const QByteArray &payload);

    // Registers the request under `expectedId` (and `errorId`, if any), sends the packet and
    // returns the matching packet. Fails with SapiTimeoutError after `timeout`, with
    // SapiCrcException when a damaged frame carries `expectedId`, with "Client closed", or
    // with the port's failure when the link breaks. A failed write throws at once and leaves
    // nothing queued.
    QCoro::Task<SapiPacket> sendAndWait(std::uint8_t commandId, QByteArray payload, std::uint8_t expectedId,
                                        std::optional<std::uint8_t> errorId, SapiPacketFilter filter,
                                        std::chrono::milliseconds timeout);

    // Stops listening and fails every pending request with "Client closed". Leaves the port open.
    void close();
    bool isClosed() const { return m_closed; }

    // Requests still waiting for an answer (for tests and diagnostics).
    int pendingCount() const;

signals:
    // Every packet received, before matching.
    void packetReceived(const hv::sapi::SapiPacket &packet);
    // Framing and CRC failures of the received stream.
    void streamError(std::exception_ptr error);

private:
    struct PendingRequest;
    using PendingPtr = std::shared_ptr<PendingRequest>;

    void onBytes(const QByteArray &bytes);
    void onPortFailed(const QString &reason);
    void match(const SapiPacket &packet);
    void onStreamError(const std::exception_ptr &error);
    void onTimeout(const PendingPtr &request);
    void unqueue(const PendingPtr &request);
    static void finish(const PendingPtr &request, std::optional<SapiPacket> packet, std::exception_ptr error);
    static QCoro::Task<SapiPacket> awaitRequest(PendingPtr request);

    QPointer<serial::BytePort> m_port;
    serial::SerialPortSink m_sink;
    SapiPacketTransformer m_transformer;
    std::map<std::uint8_t, std::deque<PendingPtr>> m_pending;
    QMetaObject::Connection m_bytesConnection;
    QMetaObject::Connection m_failedConnection;
    bool m_closed = false;
    std::optional<QString> m_portFailure;
};

} // namespace hv::sapi
