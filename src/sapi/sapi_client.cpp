/*
 * Sends SAPI packets over a byte port and pairs incoming packets with the requests waiting for
 * them. sendAndWait queues a request under its expected id, and under its error id if it has one,
 * then sends; received bytes pass through the transformer to match, which finishes the oldest
 * fitting request. Time-outs, CRC errors, port failure and close end requests through the same
 * finish function, which records the outcome once and posts the waiting coroutine's resumption to
 * the event loop. That needs a QCoreApplication with a running loop.
 */
#include "sapi/sapi_client.h"

#include "sapi/sapi_errors.h"
#include "serial/port_lost_error.h"
#include "services/logger_names.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <set>

namespace hv::sapi {

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::sapiClient);
}

QString hex(int value)
{
    return QString::number(value, 16);
}
} // namespace

// State of one request, shared by the queues, the waiting coroutine and the posted resumption, so
// it lives until the last of them lets go. Once done is set, either packet or error holds the
// outcome.
struct SapiClient::PendingRequest {
    std::uint8_t requestId = 0;
    std::uint8_t expectedId = 0;
    std::optional<std::uint8_t> errorId;
    SapiPacketFilter filter;
    std::chrono::milliseconds timeout{0};

    bool done = false;
    std::optional<SapiPacket> packet;
    std::exception_ptr error;
    // Null unless a coroutine is suspended on this request, so a resumption that finds null has
    // nothing to do.
    std::coroutine_handle<> waiter;
    std::unique_ptr<QTimer> timer;
};

// Suspends until the request finishes. The resumption is posted to the event loop rather than
// run inside the code that finished it, so a resumed caller never re-enters the matcher or
// deletes a timer from within its own signal. Trivially destructible on purpose: g++ 12 can
// destroy a co_await temporary twice.
namespace {
template <typename Request>
struct PendingAwaiter {
    Request *request;

    // A request may finish before anyone awaits it, for instance when the client is already
    // closed. Its outcome is then taken without suspending.
    bool await_ready() const noexcept { return request->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { request->waiter = handle; }
    void await_resume() const noexcept { request->waiter = nullptr; }
};

// Forgets the waiting coroutine when its frame goes away before the answer does.
template <typename Request>
struct WaiterGuard {
    Request *request;
    ~WaiterGuard() { request->waiter = nullptr; }
};
} // namespace

SapiClient::SapiClient(serial::BytePort *port, QObject *parent) : QObject(parent), m_port(port), m_sink(port)
{
    // Without a port there are no signals to connect. The connections are kept so that close can
    // cut exactly these two.
    if (port) {
        m_bytesConnection = connect(port, &serial::BytePort::bytesArrived, this, &SapiClient::onBytes);
        m_failedConnection = connect(port, &serial::BytePort::failed, this, &SapiClient::onPortFailed);
    }
}

SapiClient::~SapiClient()
{
    close();
}

int SapiClient::pendingCount() const
{
    // A request waiting for an error id as well sits in two queues; count it once.
    std::set<const PendingRequest *> waiting;
    for (const auto &[id, queue] : m_pending)
        for (const auto &request : queue)
            if (!request->done)
                waiting.insert(request.get());
    return static_cast<int>(waiting.size());
}

void SapiClient::send(std::uint8_t commandId, const QByteArray &payload)
{
    const QByteArray frame = encodeSapiPacket(SapiPacket{commandId, payload});
    log().finer(QStringLiteral("TX Pkt: Cmd=0x%1, Len=%2").arg(hex(commandId)).arg(payload.size()));
    if (log().isLoggable(services::LogLevel::Finest))
        log().finest(QStringLiteral("TX Data: %1").arg(hexBytes(frame)));
    // The failure is logged here and passed on, because sendAndWait must take its request back out
    // of the queues.
    try {
        m_sink.add(frame);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Failed to write packet to output sink: %1").arg(services::errorTextForm(e)));
        throw;
    }
}

// Not a coroutine itself: queueing and sending happen during the call, and only awaitRequest
// suspends. A failed write is therefore thrown straight from the call, while a closed client, a
// lost port, a time-out or a CRC error surfaces when the returned task is awaited.
QCoro::Task<SapiPacket> SapiClient::sendAndWait(std::uint8_t commandId, QByteArray payload, std::uint8_t expectedId,
                                                std::optional<std::uint8_t> errorId, SapiPacketFilter filter,
                                                std::chrono::milliseconds timeout)
{
    auto request = std::make_shared<PendingRequest>();
    request->requestId = commandId;
    request->expectedId = expectedId;
    request->errorId = errorId;
    request->filter = std::move(filter);
    request->timeout = timeout;

    // These requests are finished before being queued or given a timer, so nothing has to be
    // removed afterwards.
    if (m_closed)
        finish(request, std::nullopt, std::make_exception_ptr(hv::Error(QStringLiteral("Client closed"))));
    else if (m_portFailure)
        finish(request, std::nullopt, std::make_exception_ptr(serial::PortLostError(*m_portFailure)));
    if (request->done)
        return awaitRequest(request);

    m_pending[expectedId].push_back(request);
    // With equal ids, one queue entry already covers both answers.
    if (errorId && *errorId != expectedId)
        m_pending[*errorId].push_back(request);

    log().fine(QStringLiteral("Sending request: Cmd=0x%1, Waiting for response Cmd=0x%2%3%4, Timeout=%5ms")
                   .arg(hex(commandId), hex(expectedId),
                        errorId ? QStringLiteral(" or Error=0x%1").arg(hex(*errorId)) : QString(),
                        request->filter ? QStringLiteral(", with filter") : QString())
                   .arg(timeout.count()));

    request->timer = std::make_unique<QTimer>();
    request->timer->setSingleShot(true);
    request->timer->setTimerType(Qt::PreciseTimer);
    // The request owns the timer, so a strong pointer in the timer's handler would make the two
    // keep each other alive.
    connect(request->timer.get(), &QTimer::timeout, this,
            [this, weak = std::weak_ptr<PendingRequest>(request)] {
                if (auto r = weak.lock())
                    onTimeout(r);
            });
    request->timer->start(timeout);

    // Registered before sending, so an immediate answer is never missed. A failed write takes
    // the request out again: left queued, it would take the next answer with its id, meant for
    // a request made after it.
    try {
        send(commandId, payload);
    } catch (...) {
        unqueue(request);
        finish(request, std::nullopt, std::current_exception());
        throw;
    }
    return awaitRequest(request);
}

QCoro::Task<SapiPacket> SapiClient::awaitRequest(PendingPtr request)
{
    // The request is a by-value parameter, so the coroutine frame keeps it alive for as long as
    // the guard and awaiter point to it.
    WaiterGuard<PendingRequest> guard{request.get()};
    PendingAwaiter<PendingRequest> awaiter{request.get()};
    co_await awaiter;
    // The error is checked first, since packet is empty whenever a request failed.
    if (request->error)
        std::rethrow_exception(request->error);
    co_return *request->packet;
}

// Records the first outcome and ignores later ones, so an answer, a time-out and a close may all
// reach the same request. It does not touch the queues; callers remove the request themselves.
void SapiClient::finish(const PendingPtr &request, std::optional<SapiPacket> packet, std::exception_ptr error)
{
    if (request->done)
        return;
    request->done = true;
    request->packet = std::move(packet);
    request->error = std::move(error);
    if (request->timer) {
        request->timer->stop();
        // Deleting now could be from inside this timer's own timeout signal.
        request->timer.release()->deleteLater();
    }
    // The application object is the context, not this client, so waiters still resume when the
    // client is destroyed right after closing. The lambda holds the request, and reads waiter only
    // when it runs, so a coroutine destroyed in the meantime is not resumed.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [request] {
            if (auto handle = request->waiter) {
                request->waiter = nullptr;
                handle.resume();
            }
        },
        Qt::QueuedConnection);
}

void SapiClient::onBytes(const QByteArray &bytes)
{
    if (m_closed)
        return;
    // One chunk of bytes can yield several events, and a slot on packetReceived or streamError may
    // close the client between them. The flag is therefore checked again for each event, and the
    // rest are dropped after a close.
    for (auto &event : m_transformer.feed(bytes)) {
        if (m_closed)
            return;
        if (auto *packet = std::get_if<SapiPacket>(&event)) {
            // The matching request is finished before the signal goes out, but its coroutine
            // resumes later from the event loop, so packetReceived slots run first. The signal is
            // sent for unmatched packets too.
            match(*packet);
            emit packetReceived(*packet);
        } else {
            onStreamError(std::get<std::exception_ptr>(event));
        }
    }
}

// Gives the packet to at most one request, the oldest unfinished one under this id whose filter
// accepts it. With A, B and C queued and A's filter refusing, B gets the packet and the queue
// becomes A, C.
void SapiClient::match(const SapiPacket &packet)
{
    const std::uint8_t id = packet.commandId;
    auto it = m_pending.find(id);
    if (it == m_pending.end() || it->second.empty())
        return;
    auto &queue = it->second;
    std::deque<PendingPtr> skipped;
    while (!queue.empty()) {
        PendingPtr request = queue.front();
        queue.pop_front();
        if (request->done)
            continue;
        if (request->filter && !request->filter(packet)) {
            log().finer(QStringLiteral("Skipping Cmd=0x%1 - failed packet filter").arg(hex(id)));
            skipped.push_back(std::move(request));
            continue;
        }
        log().fine(QStringLiteral("Matched response for Cmd=0x%1").arg(hex(id)));
        // Refused requests go back to the front in their old order, so they stay ahead of newer
        // ones for the next packet.
        queue.insert(queue.begin(), skipped.begin(), skipped.end());
        // It has already left this queue, but may still sit in the one for its other id.
        unqueue(request);
        finish(request, packet, nullptr);
        return;
    }
    log().finer(QStringLiteral("All pending requests for Cmd=0x%1 were already completed or skipped.").arg(hex(id)));
    queue.insert(queue.begin(), skipped.begin(), skipped.end());
}

// Rethrows the stored exception to learn its type. Only a CRC error names a command id, so only
// that can fail a request at once; after other stream errors, pending requests keep waiting for an
// answer or their time-out.
void SapiClient::onStreamError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SapiCrcException &e) {
        log().warning(QStringLiteral("Stream Error: %1").arg(services::errorTextForm(e)));
        emit streamError(error);
        // Looked up after the signal, because a slot may close the client and so replace the
        // contents of m_pending.
        auto it = m_pending.find(e.commandId());
        if (it == m_pending.end() || it->second.empty())
            return;
        // The oldest request under this id takes the error without its filter being asked, as
        // there is no valid packet to test.
        PendingPtr request = it->second.front();
        it->second.pop_front();
        if (!request->done) {
            unqueue(request);
            finish(request, std::nullopt, error);
        }
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Stream Error: %1").arg(services::errorTextForm(e)));
        emit streamError(error);
    }
}

void SapiClient::onTimeout(const PendingPtr &request)
{
    if (request->done)
        return;
    log().warning(QStringLiteral("Timeout waiting for Cmd=0x%1 (Req Cmd=0x%2)")
                      .arg(hex(request->expectedId), hex(request->requestId)));
    unqueue(request);
    finish(request, std::nullopt,
           std::make_exception_ptr(SapiTimeoutError(request->requestId, request->expectedId, request->timeout)));
}

// Removes the request from both queues it may be in. Emptied queues stay in m_pending, so lookups
// must treat an empty queue like a missing one, and the queue reference held by match stays valid.
void SapiClient::unqueue(const PendingPtr &request)
{
    for (auto id : {std::optional<std::uint8_t>(request->expectedId), request->errorId}) {
        if (!id)
            continue;
        auto it = m_pending.find(*id);
        if (it == m_pending.end())
            continue;
        auto &queue = it->second;
        queue.erase(std::remove(queue.begin(), queue.end(), request), queue.end());
    }
}

void SapiClient::onPortFailed(const QString &reason)
{
    // The link is gone: nothing pending can be answered any more, so fail it now instead of
    // letting every request run into its time-out.
    log().warning(QStringLiteral("Port failed: %1").arg(reason));
    // Kept so that later calls to sendAndWait fail at once with the same reason.
    m_portFailure = reason;
    // Taken out as a whole, leaving m_pending empty. A request found in two queues is finished
    // only once, since finish ignores the second call.
    auto pending = std::exchange(m_pending, {});
    for (auto &[id, queue] : pending)
        for (auto &request : queue)
            finish(request, std::nullopt, std::make_exception_ptr(serial::PortLostError(reason)));
}

// Can be called repeatedly, and the destructor relies on that. Waiters receive "Client closed"
// from the event loop after this returns, and the port itself is left open for its owner to close.
void SapiClient::close()
{
    if (m_closed)
        return;
    log().fine(QStringLiteral("Closing SapiClient"));
    // Set before the requests are failed, so that any new request is refused from here on.
    m_closed = true;
    disconnect(m_bytesConnection);
    disconnect(m_failedConnection);
    auto pending = std::exchange(m_pending, {});
    for (auto &[id, queue] : pending)
        for (auto &request : queue)
            finish(request, std::nullopt, std::make_exception_ptr(hv::Error(QStringLiteral("Client closed"))));
}

} // namespace hv::sapi
