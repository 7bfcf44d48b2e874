/*
 * Turns a flash's progress and prescribed waits into console output, on one of two paths chosen at
 * construction: a live line redrawn through the shared console, or plain lines let through by
 * m_piped. A one-second timer redraws the wait between progress items; show() and finish() stop it
 * first, so an old countdown cannot overwrite newer text.
 */
#include "cli/flash_progress_line.h"

#include "cli/console.h"
#include "services/console_output.h"
#include "updator/progress_text.h"

namespace hv::cli {

QString FlashProgressLine::text(const flashing::FlashProgress &progress)
{
    if (updator::flashStageHasPercent(progress.stage))
        return QStringLiteral("  %1  %2%").arg(updator::flashStageWord(progress.stage)).arg(updator::flashPercent(progress));
    return QStringLiteral("  %1...").arg(updator::flashStageWord(progress.stage));
}

FlashProgressLine::FlashProgressLine(bool liveLine) : m_liveLine(liveLine)
{
    m_countdown.setInterval(1000);
    QObject::connect(&m_countdown, &QTimer::timeout, [this] { drawWait(); });
}

void FlashProgressLine::showWait(const services::PrescribedWait &wait)
{
    if (!m_liveLine) {
        printOut(QStringLiteral("  ") + waitText(wait));
        return;
    }
    m_wait = wait;
    // The end is a point in time, so each tick works out what is left afresh and late ticks add no
    // drift.
    m_waitEnd = std::chrono::steady_clock::now() + wait.length;
    drawWait();
    m_countdown.start();
}

void FlashProgressLine::drawWait()
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_waitEnd - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        m_countdown.stop();
        return;
    }
    services::ConsoleOutput::instance().showProgress(QStringLiteral("  ") + waitText({m_wait.kind, left}));
    m_written = true;
}

void FlashProgressLine::show(const flashing::FlashProgress &progress)
{
    m_countdown.stop();
    if (!m_liveLine) {
        const std::optional<int> percent =
            updator::flashStageHasPercent(progress.stage) ? std::optional<int>(updator::flashPercent(progress)) : std::nullopt;
        // A stage without a percentage passes nullopt, so the rule has only the stage to go by.
        if (m_piped.take(int(progress.stage), percent))
            printOut(QStringLiteral("  ") + updator::flashStageText(progress));
        return;
    }
    services::ConsoleOutput::instance().showProgress(text(progress));
    m_written = true;
}

void FlashProgressLine::finish()
{
    m_countdown.stop();
    // Stays false on the piped path, so there finish() has nothing to blank.
    if (!m_written)
        return;
    services::ConsoleOutput::instance().clearProgress();
    m_written = false;
}

} // namespace hv::cli
