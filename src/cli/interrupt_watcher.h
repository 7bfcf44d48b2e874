#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;
class QWinEventNotifier;

namespace hv::cli {

// Turns Ctrl-C (SIGINT), SIGTERM and SIGHUP into a signal on the event loop while it exists, so a
// running operation can stop the safe way; a second one ends the process at once (exit code 128
// + the signal, 130 for Ctrl-C). Inside a section that must not be cut short (UnsafeSection) no
// interrupt ends the process: each one prints a line saying why it cannot stop now and about how
// long is left, and the operation stops at its next safe point. The previous handling comes back
// when the watcher goes. One watcher at a time.
class InterruptWatcher : public QObject {
    Q_OBJECT
public:
    explicit InterruptWatcher(QObject *parent = nullptr);
    ~InterruptWatcher() override;

signals:
    void interrupted();

private:
    void reportInterrupt();

    std::unique_ptr<QSocketNotifier> m_notifier;
#ifdef Q_OS_WIN
    std::unique_ptr<QWinEventNotifier> m_consoleNotifier;
#endif
};

} // namespace hv::cli
