#include "services/precise_wait.h"

#include <QCoroSignal>
#include <QDeadlineTimer>

#include <cmath>

namespace hv::services {

PreciseWait::PreciseWait(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PreciseWait::woken);
}

QCoro::Task<bool> PreciseWait::wait(std::chrono::milliseconds duration)
{
    m_cancelled = false;
    const QDeadlineTimer deadline(duration, Qt::PreciseTimer);
    while (!m_cancelled) {
        const qint64 left = deadline.remainingTimeNSecs();
        if (left <= 0)
            co_return true;
        // Whole milliseconds, rounded up: the timer cannot wait less than what is left.
        m_timer.start(std::chrono::milliseconds((left + 999'999) / 1'000'000));
        co_await qCoro(this, &PreciseWait::woken);
    }
    co_return false;
}

void PreciseWait::cancel()
{
    m_cancelled = true;
    m_timer.stop();
    // Resumed from the event loop: the caller of cancel() (an abort) must not find the waiting
    // code running inside its own call.
    QMetaObject::invokeMethod(this, &PreciseWait::woken, Qt::QueuedConnection);
}

QCoro::Task<> waitAtLeast(std::chrono::milliseconds duration)
{
    PreciseWait wait;
    co_await wait.wait(duration);
}

std::chrono::milliseconds prescribedPause(std::chrono::milliseconds prescribed)
{
    bool ok = false;
    const double scale = qEnvironmentVariable("HALVORINE_TEST_PAUSE_SCALE").toDouble(&ok);
    if (!ok || !(scale > 0.0) || scale > 1.0)
        return prescribed;
    return std::chrono::milliseconds(std::llround(double(prescribed.count()) * scale));
}

} // namespace hv::services
