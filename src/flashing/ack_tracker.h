#pragma once

#include "flashing/event_gate.h"
#include "sapi/download_response.h"
#include "sapi/sapi_client.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <variant>

namespace hv::flashing {

class FlashStop;

// How one wait for acknowledgements behaves besides matching statuses.
struct AckWait {
    // Longest wait for the next answer, counted from the start of the wait.
    std::chrono::milliseconds timeout{0};
    // The FlashTimeoutError's text when `timeout` passes.
    QString timeoutText = QStringLiteral("Timeout waiting for ACKs");
    // Logged as a warning on time-out, with the number of statuses still expected as %1; empty: none.
    QString timeoutWarning = QStringLiteral("Timeout waiting for ACKs. Pending: %1");
    // When set, an answer with another status than the expected one is passed over instead of
    // failing the wait (the module answers the implicit erase only when it is done).
    bool skipOtherStatuses = false;
    // Called while nothing has come, at least every `tickEvery`, with the share of the time-out
    // used so far (0..1): the erase shows its progress this way.
    std::function<void(double used)> onTick{};
    std::chrono::milliseconds tickEvery{0};
};

// The acknowledgements of one step of a flash (the erase, a sector, the activation): the
// statuses the module should answer with, the DL responses it did answer with, in order, and
// the wait for them to agree. Listens to the client from construction to destruction. A wait
// ends at once, with the stop's reason, when the flash's stop is raised.
class AckTracker : public QObject {
    Q_OBJECT
public:
    // receivedLogText: the FINER line for each response, followed by ": {status}"; empty: none.
    AckTracker(sapi::SapiClient &client, const FlashStop &stop, QString receivedLogText, QObject *parent = nullptr);

    void expect(sapi::DlStatus status) { m_expected.push_back(status); }
    qsizetype pending() const { return static_cast<qsizetype>(m_expected.size()); }

    // Returns once every expected status has been answered with that status. Fails with
    // FlashStatusError at the first mismatch (unless told to skip them), with FlashTimeoutError
    // when the time-out passes without the next answer, with FlashProtocolError for an answer
    // without a status, and with the stop's reason as soon as it is raised.
    QCoro::Task<> wait(AckWait rules);
    QCoro::Task<> waitForAcks(std::chrono::milliseconds timeout) { return wait(AckWait{.timeout = timeout}); }

private:
    using Received = std::variant<sapi::DlStatus, std::exception_ptr>;

    void onPacket(const sapi::SapiPacket &packet);
    // Matches the oldest answer against the oldest expected status.
    void takeAnswer(bool skipOtherStatuses);

    const FlashStop &m_stop;
    QString m_receivedLogText;
    std::deque<sapi::DlStatus> m_expected;
    std::deque<Received> m_received;
    EventGate m_gate;
};

} // namespace hv::flashing
