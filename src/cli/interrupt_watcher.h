#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace hv::cli {

// Turns Ctrl-C (SIGINT) into a signal on the event loop while it exists, so a running operation
// can stop the safe way; a second Ctrl-C ends the process at once (exit code 130). The previous
// SIGINT handling comes back when the watcher goes. One watcher at a time.
class InterruptWatcher : public QObject {
    Q_OBJECT
public:
    explicit InterruptWatcher(QObject *parent = nullptr);
    ~InterruptWatcher() override;

signals:
    void interrupted();

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace hv::cli
