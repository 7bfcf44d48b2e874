#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <QString>

#include <chrono>

namespace hv::services {

// A prescribed wait (the pauses between flash attempts and between modules, a power cycle's
// waits, a controller's boot time): it never ends before its time. Qt's default timers are coarse
// and may fire up to 5 % early, so this one runs on a precise timer and checks a steady clock,
// re-arming for whatever is left. It can be cut short on purpose (an abort) with cancel().
class PreciseWait : public QObject {
    Q_OBJECT
public:
    explicit PreciseWait(QObject *parent = nullptr);

    // True when the whole time passed; false when cancel() ended it first. One wait at a time.
    QCoro::Task<bool> wait(std::chrono::milliseconds duration);
    // Ends the running wait (from the event loop, never inside this call); the next wait() starts afresh.
    void cancel();

signals:
    void woken();

private:
    QTimer m_timer;
    bool m_cancelled = false;
};

// Waits at least `duration`; nothing cuts it short.
QCoro::Task<> waitAtLeast(std::chrono::milliseconds duration);

// The length a prescribed pause really waits: `prescribed` itself, unless HALVORINE_TEST_PAUSE_SCALE
// (tests only: a fraction above 0 and at most 1, such as 0.05) shortens it, so that end-to-end tests
// that are not about the pauses do not sit through every one. Any other value is ignored. What the
// tool says and logs about a pause keeps the prescribed length.
// Honoured only by a program run from its build tree: an installed one always waits the
// prescribed length.
std::chrono::milliseconds prescribedPause(std::chrono::milliseconds prescribed);
// Whether this program runs from the build tree it was built in (a CMakeCache.txt in its folder or
// up to four folders above): the only place where settings meant for tests are honoured.
bool runFromBuildTree();
// The rule itself, for a scale's text and where the program runs.
std::chrono::milliseconds prescribedPauseFor(std::chrono::milliseconds prescribed, const QString &scaleText, bool fromBuildTree);

} // namespace hv::services
