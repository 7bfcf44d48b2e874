#include "cli/flash_progress_line.h"

#include "cli/console.h"

#include <algorithm>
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
    const QString line = text(progress);
    // Padding to the widest line so far wipes the tail of a longer earlier text.
    writeOut(QLatin1Char('\r') + line.leftJustified(m_width));
    m_width = std::max(m_width, line.size());
    m_written = true;
}

void FlashProgressLine::finish()
{
    if (!m_written)
        return;
    writeOut(QLatin1Char('\r') + QString(m_width, QLatin1Char(' ')) + QLatin1Char('\r'));
    m_written = false;
}

} // namespace hv::cli
