/*
 * Turns a flash's stage and fraction, a duration or a run's module counts into short display text.
 * The functions keep no state, and flashStageText combines the other three stage helpers, so a
 * stage's word and whether it carries a percent are each decided in one place.
 */
#include "updator/progress_text.h"

#include <algorithm>
#include <cmath>

namespace hv::updator {

using flashing::FlashStage;

QString flashStageWord(FlashStage stage)
{
    switch (stage) {
    case FlashStage::starting: return QStringLiteral("Starting");
    case FlashStage::erasing: return QStringLiteral("Erasing");
    case FlashStage::writing: return QStringLiteral("Writing");
    case FlashStage::verifying: return QStringLiteral("Verifying");
    case FlashStage::activating: return QStringLiteral("Activating");
    }
    // Reached only by a value that is none of the enumerators; flashStageText then shows just
    // "...".
    return {};
}

bool flashStageHasPercent(FlashStage stage)
{
    return stage == FlashStage::writing || stage == FlashStage::verifying;
}

int flashPercent(const flashing::FlashProgress &progress)
{
    // Rounds to the nearest whole, so 0.426 gives 43 and 0.996 already shows 100 with a little
    // work left.
    return int(std::lround(std::clamp(progress.fraction * 100.0, 0.0, 100.0)));
}

QString flashStageText(const flashing::FlashProgress &progress)
{
    if (flashStageHasPercent(progress.stage))
        return QStringLiteral("%1 %2%").arg(flashStageWord(progress.stage)).arg(flashPercent(progress));
    return flashStageWord(progress.stage) + QStringLiteral("...");
}

QString elapsedText(std::chrono::seconds elapsed)
{
    const auto s = elapsed.count();
    if (s < 1)
        return {};
    if (s < 60)
        return QStringLiteral("%1s").arg(s);
    // Minutes are not carried into hours: 3725 seconds reads "62m 5s".
    return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
}

QString runCountsLine(int done, int failed, int aborted, int notReadBack, int disconnected)
{
    QString line = QStringLiteral("%1 succeeded, %2 failed, %3 aborted").arg(done).arg(failed).arg(aborted);
    if (notReadBack > 0)
        line += QStringLiteral(", %1 not read back").arg(notReadBack);
    if (disconnected > 0)
        line += QStringLiteral(", %1 not updated (disconnected)").arg(disconnected);
    return line + QLatin1Char('.');
}

} // namespace hv::updator
