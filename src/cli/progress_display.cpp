/*
 * Turns times, byte counts, waits and estimates into the words of the progress displays, and
 * decides which items get a line when the line cannot be redrawn. The text functions keep nothing
 * between calls and share durationText and byteCountText, so units read alike throughout.
 * PipedProgressRule alone has memory: the stage and the tenth it last let through.
 */
#include "cli/progress_display.h"

#include "services/console_output.h"

#include <QDateTime>

#include <algorithm>

namespace hv::cli {

using services::WaitKind;

QString eventTimestamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString durationText(std::chrono::milliseconds duration)
{
    // Adding 999 before dividing rounds up, so 1001 ms reads "2 s" and "0 s" appears only when no
    // time is left. A negative duration is raised to 0.
    const qint64 s = std::max<qint64>(0, (duration.count() + 999) / 1000);
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    // The leftover seconds are dropped here: 3725 s reads "1 h 02 min".
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60, 2, 10, QLatin1Char('0'));
}

QString waitText(const services::PrescribedWait &left)
{
    const QString time = durationText(left.length);
    switch (left.kind) {
    case WaitKind::betweenModules: return QStringLiteral("pause before the next module, %1 left").arg(time);
    case WaitKind::betweenAttempts: return QStringLiteral("pause before the next attempt, %1 left").arg(time);
    case WaitKind::switchedOff: return QStringLiteral("switched off, %1 left").arg(time);
    case WaitKind::switchingOn: return QStringLiteral("switched on, starting up, %1 left").arg(time);
    case WaitKind::modulesRestarting: return QStringLiteral("module restarting, %1 left").arg(time);
    case WaitKind::controllerRestarting:
        return QStringLiteral("controller restarting into its bootloader, %1 left").arg(time);
    }
    // Reached only by a value outside the listed kinds; the time left is still shown.
    return time;
}

QString waitKindName(WaitKind kind)
{
    switch (kind) {
    case WaitKind::betweenModules: return QStringLiteral("betweenModules");
    case WaitKind::betweenAttempts: return QStringLiteral("betweenAttempts");
    case WaitKind::switchedOff: return QStringLiteral("switchedOff");
    case WaitKind::switchingOn: return QStringLiteral("switchingOn");
    case WaitKind::modulesRestarting: return QStringLiteral("moduleRestarting");
    case WaitKind::controllerRestarting: return QStringLiteral("controllerRestarting");
    }
    return {};
}

QString overallText(const updator::RunEstimate &estimate)
{
    if (estimate.left.count() <= 0)
        return QStringLiteral("overall %1%").arg(estimate.percent);
    return QStringLiteral("overall %1%, about %2 left").arg(estimate.percent).arg(durationText(estimate.left));
}

QString byteCountText(qint64 bytes)
{
    if (bytes < 1000)
        return QStringLiteral("%1 B").arg(bytes);
    // Whole division cuts the kilobytes down, so 1999 bytes read "1 kB".
    if (bytes < 1000 * 1000)
        return QStringLiteral("%1 kB").arg(bytes / 1000);
    if (bytes < 1000LL * 1000 * 1000)
        return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(bytes) / 1e9, 0, 'f', 1);
}

QString downloadText(const QString &fileName, const releases::TransferProgress &progress)
{
    QString text = QStringLiteral("Downloading %1 %2").arg(services::terminalText(fileName), byteCountText(progress.received));
    if (progress.total)
        text += QStringLiteral(" of %1").arg(byteCountText(*progress.total));
    // The limit also keeps the division below away from zero. 1200000 bytes in 1500 ms give 800000
    // a second, shown as "800 kB/s".
    if (progress.elapsed >= std::chrono::milliseconds(100))
        text += QStringLiteral(", %1/s").arg(byteCountText(progress.received * 1000 / progress.elapsed.count()));
    return text;
}

bool PipedProgressRule::take(int stage, std::optional<int> percent)
{
    // The step is the tenth reached, 0 to 10. Within one stage 0, 7, 12 and 35 give steps 0, 0, 1
    // and 3, so 7 gets no line and the tenth skipped at 35 gets none later.
    const int step = percent ? std::clamp(*percent, 0, 100) / 10 : 0;
    if (stage != m_stage) {
        m_stage = stage;
        m_step = step;
        return true;
    }
    if (!percent || step <= m_step)
        return false;
    m_step = step;
    return true;
}

void PipedProgressRule::reset()
{
    // -1 stands for no stage yet, so the next item with another stage number gets a line whatever
    // its percentage.
    m_stage = -1;
    m_step = -1;
}

} // namespace hv::cli
