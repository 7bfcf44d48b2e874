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
#include <variant>

namespace hv::flashing {

// The acknowledgements of one sector (or of the activation): the statuses the module should
// answer with, the DL responses it did answer with, in order, and the wait for them to agree.
// Listens to the client from construction to destruction.
class AckTracker : public QObject {
    Q_OBJECT
public:
    // receivedLogText: the FINER line for each response, followed by ": {status}".
    AckTracker(sapi::SapiClient &client, QString receivedLogText, QObject *parent = nullptr);

    void expect(sapi::DlStatus status) { m_expected.push_back(status); }
    qsizetype pending() const { return static_cast<qsizetype>(m_expected.size()); }

    // Returns once every expected status has been answered with that status. Fails with
    // FlashStatusError at the first mismatch, with FlashTimeoutError "Timeout waiting for ACKs"
    // when `timeout` passes (counted from the call) without the next answer, and with
    // FlashProtocolError for an answer without a status.
    QCoro::Task<> waitForAcks(std::chrono::milliseconds timeout);

private:
    using Received = std::variant<sapi::DlStatus, std::exception_ptr>;

    void onPacket(const sapi::SapiPacket &packet);

    QString m_receivedLogText;
    std::deque<sapi::DlStatus> m_expected;
    std::deque<Received> m_received;
    EventGate m_gate;
};

} // namespace hv::flashing
