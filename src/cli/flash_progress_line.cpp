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

void FlashProgressLine::show(const flashing::FlashProgress &progress)
{
    if (!m_liveLine) {
        const std::optional<int> percent =
            updator::flashStageHasPercent(progress.stage) ? std::optional<int>(updator::flashPercent(progress)) : std::nullopt;
        if (m_piped.take(int(progress.stage), percent))
            printOut(QStringLiteral("  ") + updator::flashStageText(progress));
        return;
    }
    services::ConsoleOutput::instance().showProgress(text(progress));
    m_written = true;
}

void FlashProgressLine::finish()
{
    if (!m_written)
        return;
    services::ConsoleOutput::instance().clearProgress();
    m_written = false;
}

} // namespace hv::cli
