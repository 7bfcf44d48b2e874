#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QSocketNotifier;

namespace hv::devsim {

// One pseudo-terminal: the device side (master) with an optional line-rate pacer each way.
// The simulator keeps its own slave descriptor open so that the tool can open and close the
// port as often as it likes without the master seeing a hang-up. Opens and closes of the port
// by others are watched (inotify), and what the device sends while nobody holds the port is lost,
// as on a closed COM port: a late answer must not reach the next program that opens it.
class PtyChannel : public QObject {
    Q_OBJECT
public:
    // Throws ScenarioException-like hv::Error when no pseudo-terminal can be made.
    // byteTime 0 = no pacing; 921600 baud 8N1 is about 10.85 us per byte.
    explicit PtyChannel(std::chrono::nanoseconds byteTime, QObject *parent = nullptr);
    ~PtyChannel() override;

    QString slavePath() const { return m_slavePath; }
    bool isOpen() const { return m_master >= 0; }

    // False when the bytes were dropped because nobody holds the port open.
    bool write(const QByteArray &bytes);
    int clients() const { return m_clients; }
    // Keep what the device sends while nobody holds the port, for the next holder to read (a
    // USB-serial adapter's buffer, a pty's), instead of losing it as a closed COM port does.
    void setKeepsUnread(bool keep) { m_keepUnread = keep; }
    // What the program holding the port set, e.g. "921600 8N1".
    QString lineSettings() const;
    // The port vanishes: both ends of the simulator are closed; the tool sees a hang-up.
    void vanish();
    // Every byte that crossed the line so far: from the tool, and to it.
    qint64 bytesReceived() const { return m_bytesIn; }
    qint64 bytesSent() const { return m_bytesOut; }
    // Starts the totals where an earlier channel of the same port left them.
    void carryTotals(qint64 received, qint64 sent)
    {
        m_bytesIn += received;
        m_bytesOut += sent;
    }

signals:
    void received(const QByteArray &bytes);
    void clientOpened();
    void clientClosed();

private:
    void readMaster();
    void flushOutput();
    void releaseInput();
    void pump(bool deliverInput);
    void watchClients();
    void drainClientEvents();

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;

    std::chrono::nanoseconds m_byteTime{0};
    QElapsedTimer m_clock;
    QTimer m_pacer;
    // Paced bytes: what the line has not carried yet, and when the line is free again.
    QByteArray m_inPending;
    std::chrono::nanoseconds m_inCursor{0};
    QByteArray m_outPending;
    std::chrono::nanoseconds m_outCursor{0};
    QByteArray m_outBlocked; // accepted by the line but not yet by the pty (buffer full)

    qint64 m_bytesIn = 0;
    qint64 m_bytesOut = 0;

    int m_inotify = -1; // -1: opens cannot be watched here, everything is delivered
    QSocketNotifier *m_clientNotifier = nullptr;
    int m_clients = 0;
    bool m_delivering = false;
    bool m_sawClientEvents = false;
    bool m_keepUnread = false;
};

} // namespace hv::devsim
