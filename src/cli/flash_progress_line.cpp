#include "cli/flash_progress_line.h"

#include "services/console_output.h"

#include <cmath>

namespace hv::cli {

using flashing::FlashStage;

QString FlashProgressLine::text(const flashing::FlashProgress &progress)
{
    switch (progress.stage) {
    case FlashStage::writing:
    case FlashStage::verifying: {
        const QString label = progress.stage == FlashStage::writing ? QStringLiteral("Writing") : QStringLiteral("Verifying");
        return QStringLiteral("  %1  %2%").arg(label).arg(std::lround(progress.fraction * 100.0));
    }
    case FlashStage::starting:
        return QStringLiteral("  Starting...");
    case FlashStage::erasing:
        return QStringLiteral("  Erasing...");
    case FlashStage::activating:
        return QStringLiteral("  Activating...");
    }
    return {};
}

void FlashProgressLine::show(const flashing::FlashProgress &progress)
{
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
