/*
 * Words the one-line account of a failed flash from its last progress, its attempts and its cause,
 * and rebuilds the command line that a user can run to retry.
 */
#include "cli/failure_sentence.h"

#include "cli/platform_words.h"
#include "services/console_output.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace hv::cli {

QString failurePoint(const std::optional<flashing::FlashProgress> &progress)
{
    using flashing::FlashStage;
    if (!progress || progress->stage == FlashStage::starting)
        return QStringLiteral("at the start");
    // Rounded down, so 0.349 gives 34 and 100 appears only when the stage is complete; the clamp
    // keeps a fraction outside 0 to 1 from printing an impossible percentage.
    const int percent = std::clamp(int(std::floor(progress->fraction * 100.0)), 0, 100);
    switch (progress->stage) {
    case FlashStage::erasing:
        return QStringLiteral("while erasing");
    case FlashStage::writing:
        return QStringLiteral("while writing at %1 %").arg(percent);
    case FlashStage::verifying:
        return QStringLiteral("while verifying at %1 %").arg(percent);
    case FlashStage::activating:
        return QStringLiteral("while activating");
    case FlashStage::starting:
        break;
    }
    return QStringLiteral("at the start");
}

QString moduleFailureSentence(const QString &module, const std::optional<flashing::FlashProgress> &progress,
                              int attempts, const QString &cause, const QString &retryCommand)
{
    QString sentence = QStringLiteral("%1 failed %2").arg(module, failurePoint(progress));
    if (attempts > 1)
        sentence += QStringLiteral(" after %1 attempts").arg(attempts);
    // Causes may come with their own full stop, which would collide with the "; to retry" or the
    // final stop added below.
    QString why = cause.trimmed();
    while (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    sentence += QStringLiteral(": ") + why;
    // No full stop follows the command, as it could be copied along with it.
    if (!retryCommand.isEmpty())
        sentence += QStringLiteral("; to retry, run: ") + retryCommand;
    else
        sentence += QLatin1Char('.');
    return sentence;
}

QString thisCommandLine()
{
    QStringList words{platformWords().program};
    const QStringList arguments = QCoreApplication::arguments();
    // Argument 0 is the path of the executable; the platform's program name stands in its place.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        words << services::shellArgument(arguments[i]);
    return words.join(QLatin1Char(' '));
}

} // namespace hv::cli
