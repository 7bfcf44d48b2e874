#include "flashing/ack_tracker.h"

#include "flashing/dl_commands.h"
#include "flashing/flash_errors.h"
#include "sapi/sapi_messages.h"
#include "services/logger.h"

#include <QElapsedTimer>

namespace hv::flashing {

namespace {
const services::Logger &log()
{
    static const services::Logger logger(QStringLiteral("HalvorineFlasher"));
    return logger;
}
} // namespace

AckTracker::AckTracker(sapi::SapiClient &client, QString receivedLogText, QObject *parent)
    : QObject(parent), m_receivedLogText(std::move(receivedLogText))
{
    connect(&client, &sapi::SapiClient::packetReceived, this, &AckTracker::onPacket);
}

void AckTracker::onPacket(const sapi::SapiPacket &packet)
{
    if (packet.commandId != sapi::SapiCommand::downloadResponse)
        return;
    try {
        const sapi::DlStatus status = dlResponseStatus(packet);
        if (log().isLoggable(services::LogLevel::Finer))
            log().finer(QStringLiteral("%1: %2").arg(m_receivedLogText, sapi::dlStatusText(status)));
        m_received.emplace_back(status);
    } catch (const FlashProtocolError &e) {
        log().warning(e.text());
        m_received.emplace_back(std::current_exception());
    }
    m_gate.wake();
}

QCoro::Task<> AckTracker::waitForAcks(std::chrono::milliseconds timeout)
{
    using namespace std::chrono;
    QElapsedTimer clock;
    clock.start();
    const nanoseconds limit = timeout;
    for (;;) {
        if (m_expected.empty())
            co_return;
        if (m_received.empty()) {
            const nanoseconds elapsed(clock.nsecsElapsed());
            if (elapsed > limit) {
                log().warning(QStringLiteral("Timeout waiting for ACKs. Pending: %1").arg(m_expected.size()));
                throw FlashTimeoutError(QStringLiteral("Timeout waiting for ACKs"), timeout);
            }
            // Wake just past the limit so the check above sees it exceeded.
            co_await m_gate.sleep(duration_cast<milliseconds>(limit - elapsed) + milliseconds(1));
            continue;
        }
        Received received = std::move(m_received.front());
        m_received.pop_front();
        if (auto *error = std::get_if<std::exception_ptr>(&received))
            std::rethrow_exception(*error);
        const sapi::DlStatus got = std::get<sapi::DlStatus>(received);
        const sapi::DlStatus expected = m_expected.front();
        m_expected.pop_front();
        if (got != expected) {
            const QString e = sapi::dlStatusText(expected);
            const QString g = sapi::dlStatusText(got);
            log().warning(QStringLiteral("Unexpected response status. Expected: %1, Got: %2").arg(e, g));
            throw FlashStatusError(QStringLiteral("Flash Error: Expected %1, got %2").arg(e, g));
        }
    }
}

} // namespace hv::flashing
