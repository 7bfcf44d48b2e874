/*
 * Pairs the module's download responses with the statuses a flashing step expects, both kept as
 * queues in order. onPacket fills the answer queue whenever a packet comes in, even while nobody
 * waits, and wait drains it through takeAnswer. The gate connects the two: a response or a raised
 * stop wakes the sleeping wait, which then looks at everything afresh.
 */
#include "flashing/ack_tracker.h"

#include "flashing/dl_commands.h"
#include "flashing/flash_errors.h"
#include "flashing/flash_stop.h"
#include "sapi/sapi_messages.h"
#include "services/logger_names.h"

#include <QElapsedTimer>

#include <algorithm>

namespace hv::flashing {

namespace {
const services::Logger &log() { return services::logger(services::LoggerName::halvorineFlasher); }
} // namespace

AckTracker::AckTracker(sapi::SapiClient &client, const FlashStop &stop, QString receivedLogText, QObject *parent)
    : QObject(parent), m_stop(stop), m_receivedLogText(std::move(receivedLogText))
{
    connect(&client, &sapi::SapiClient::packetReceived, this, &AckTracker::onPacket);
    connect(&stop, &FlashStop::raised, &m_gate, &EventGate::wake);
}

void AckTracker::onPacket(const sapi::SapiPacket &packet)
{
    if (packet.commandId != sapi::SapiCommand::downloadResponse)
        return;
    try {
        const sapi::DlStatus status = dlResponseStatus(packet);
        if (!m_receivedLogText.isEmpty() && log().isLoggable(services::LogLevel::Finer))
            log().finer(QStringLiteral("%1: %2").arg(m_receivedLogText, sapi::dlStatusText(status)));
        m_received.emplace_back(status);
    } catch (const FlashProtocolError &e) {
        log().warning(e.textForm());
        // The error takes its place in the queue instead of leaving the slot, so takeAnswer
        // rethrows it in the waiting coroutine after the answers that came before it.
        m_received.emplace_back(std::current_exception());
    }
    m_gate.wake();
}

// Needs both queues non-empty; wait checks this before each call. The answer is removed first, so
// it is used up even when this throws.
void AckTracker::takeAnswer(bool skipOtherStatuses)
{
    Received received = std::move(m_received.front());
    m_received.pop_front();
    if (auto *error = std::get_if<std::exception_ptr>(&received))
        std::rethrow_exception(*error);
    const sapi::DlStatus got = std::get<sapi::DlStatus>(received);
    const sapi::DlStatus expected = m_expected.front();
    if (got == expected) {
        m_expected.pop_front();
        return;
    }
    // The expected status stays at the front and the next answer is tried against it.
    if (skipOtherStatuses)
        return;
    const QString e = sapi::dlStatusText(expected);
    const QString g = sapi::dlStatusText(got);
    log().warning(QStringLiteral("Unexpected response status. Expected: %1, Got: %2").arg(e, g));
    throw FlashStatusError(expected, got);
}

QCoro::Task<> AckTracker::wait(AckWait rules)
{
    using namespace std::chrono;
    QElapsedTimer clock;
    clock.start();
    const nanoseconds limit = rules.timeout;
    for (;;) {
        // Answers beyond the expected ones stay queued and meet whatever the next wait expects.
        if (m_expected.empty())
            co_return;
        if (!m_received.empty()) {
            takeAnswer(rules.skipOtherStatuses);
            continue;
        }
        // Asked only once the queue is empty, so answers already received are matched before a
        // stop ends the wait.
        m_stop.check();
        const nanoseconds elapsed(clock.nsecsElapsed());
        if (elapsed > limit) {
            if (!rules.timeoutWarning.isEmpty())
                log().warning(rules.timeoutWarning.arg(m_expected.size()));
            throw FlashTimeoutError(rules.timeoutText, rules.timeout);
        }
        // Wake just past the limit so the check above sees it exceeded.
        milliseconds nap = duration_cast<milliseconds>(limit - elapsed) + milliseconds(1);
        // The share is capped at 1, and a zero time-out counts as fully used, which avoids
        // dividing by zero.
        if (rules.onTick) {
            rules.onTick(limit.count() > 0 ? std::min(1.0, static_cast<double>(elapsed.count()) / limit.count()) : 1.0);
            if (rules.tickEvery > 0ms)
                nap = std::min(nap, rules.tickEvery);
        }
        co_await m_gate.sleep(nap);
    }
}

} // namespace hv::flashing
