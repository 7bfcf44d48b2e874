#include "services/precise_wait.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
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

// Whether this program runs from the build tree it was built in (a CMakeCache.txt in its folder or
// up to four folders above): only there is a test setting that shortens a prescribed pause taken.
// An installed program never shortens one, whatever its environment says: with real hardware a
// module restarted early may be written while it is still starting.
bool runFromBuildTree()
{
    static const bool inTree = [] {
        const QString program = QCoreApplication::instance()
                                    ? QCoreApplication::applicationFilePath()
                                    : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        if (program.isEmpty())
            return false;
        QDir folder = QFileInfo(program).absoluteDir();
        for (int up = 0; up <= 4; ++up) {
            if (QFileInfo(folder.filePath(QStringLiteral("CMakeCache.txt"))).isFile())
                return true;
            if (!folder.cdUp())
                break;
        }
        return false;
    }();
    return inTree;
}

std::chrono::milliseconds prescribedPause(std::chrono::milliseconds prescribed)
{
    return prescribedPauseFor(prescribed, qEnvironmentVariable("HALVORINE_TEST_PAUSE_SCALE"), runFromBuildTree());
}

std::chrono::milliseconds prescribedPauseFor(std::chrono::milliseconds prescribed, const QString &scaleText, bool fromBuildTree)
{
    if (!fromBuildTree)
        return prescribed;
    bool ok = false;
    const double scale = scaleText.toDouble(&ok);
    if (!ok || !(scale > 0.0) || scale > 1.0)
        return prescribed;
    return std::chrono::milliseconds(std::llround(double(prescribed.count()) * scale));
}

} // namespace hv::services
