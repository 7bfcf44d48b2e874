/*
 * Prints an update run as text, either redrawing one progress line in place or adding a line now
 * and then, as m_liveLine chooses. Run events replace the stored module list, flash progress
 * updates one entry of it, and both draw the module through showDevice. Waits and downloads borrow
 * the same line but mark it transient, so endLiveLine knows whether to wipe it or leave its last
 * state standing. The timeline must hear of waits, modules and progress before a line is built,
 * because overallSuffix takes its estimate from there.
 */
#include "cli/update_text_reporter.h"

#include "cli/console.h"
#include "cli/failure_sentence.h"
#include "services/console_output.h"
#include "updator/progress_text.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace hv::cli {

using updator::UpdatorDeviceStage;

namespace {
// Text from outside (a release name, a version from a manifest, a server's error) on one line:
// a line break in it cannot start a line of its own, which could pass for the tool's.
QString oneLine(const QString &text)
{
    return services::terminalText(text);
}
} // namespace

TextUpdateReporter::TextUpdateReporter(bool liveLine) : m_liveLine(liveLine)
{
    // The tick repeats each second, and it comes only while the thread's event loop runs. The
    // lambda holds a bare `this`; the timer is a member, so the connection ends with the reporter.
    m_countdown.setInterval(1000);
    QObject::connect(&m_countdown, &QTimer::timeout, [this] { showWait(); });
}

bool TextUpdateReporter::stdoutIsTerminal()
{
#ifdef Q_OS_WIN
    return false;
#else
    return isatty(STDOUT_FILENO);
#endif
}

QString TextUpdateReporter::progressText(int index, int count, const updator::DeviceUpdateProgress &device)
{
    // The index counts from 0, so 1 of 5 shows as [2/5]. The name goes in last: each arg() call
    // fills the lowest marker left, and a "%1" within the name would otherwise be taken for one.
    QString text = QStringLiteral("[%1/%2] %3  ").arg(index + 1).arg(count).arg(device.name);
    // A module can be in progress before its first progress item; until then the stage's general
    // label stands in for the flash stage and percentage.
    if (device.stage == UpdatorDeviceStage::inProgress && device.progress) {
        text += updator::flashStageWord(device.progress->stage);
        if (updator::flashStageHasPercent(device.progress->stage))
            text += QStringLiteral(" %1%").arg(updator::flashPercent(*device.progress));
    } else {
        text += updator::deviceStageLabel(device.stage);
    }
    if (device.attempt > 1)
        text += QStringLiteral("  attempt %1").arg(device.attempt);
    return text;
}

// Closes whatever is on the progress line and stops the countdown, whose next tick would draw it
// again. Calling it with no line open changes nothing on screen, so callers need not check first.
void TextUpdateReporter::endLiveLine()
{
    m_countdown.stop();
    if (m_liveOpen && m_liveTransient)
        services::ConsoleOutput::instance().clearProgress();
    else if (m_liveOpen)
        services::ConsoleOutput::instance().endProgress();
    m_liveOpen = false;
    m_liveTransient = false;
}

QString TextUpdateReporter::overallSuffix() const
{
    if (!m_timeline.known())
        return {};
    return QStringLiteral("  (%1)").arg(overallText(m_timeline.estimate(updator::RunTimeline::Clock::now())));
}

void TextUpdateReporter::runWaits(std::chrono::milliseconds modulePause, std::chrono::milliseconds restart)
{
    m_timeline.setWaits(modulePause, restart);
}

void TextUpdateReporter::waitStarted(const services::PrescribedWait &wait)
{
    // The timeline comes first: showWait asks it for the time left, and overallSuffix for the
    // estimate.
    m_timeline.waitStarted(wait, updator::RunTimeline::Clock::now());
    if (!m_liveLine) {
        // Not a terminal: one line when the wait starts, no countdown.
        printOut(QStringLiteral("  ") + waitText(wait) + overallSuffix());
        return;
    }
    showWait();
    m_countdown.start();
}

// Draws what is left of the wait, both at its start and on each tick. When the timeline reports no
// running wait it stops the timer and leaves the last text for later output to clear.
void TextUpdateReporter::showWait()
{
    const std::optional<services::PrescribedWait> left = m_timeline.runningWait(updator::RunTimeline::Clock::now());
    if (!left) {
        m_countdown.stop();
        return;
    }
    services::ConsoleOutput::instance().showProgress(QStringLiteral("  ") + waitText(*left) + overallSuffix());
    m_liveOpen = true;
    m_liveTransient = true;
}

void TextUpdateReporter::downloadProgress(const QString &fileName, const releases::TransferProgress &progress)
{
    // A new file name starts the rule afresh, so the percentages printed for the previous file do
    // not hold back this one's.
    if (fileName != m_downloadFile) {
        m_downloadFile = fileName;
        m_downloadRule.reset();
    }
    const QString text = downloadText(fileName, progress);
    if (m_liveLine) {
        services::ConsoleOutput::instance().showProgress(text);
        m_liveOpen = true;
        m_liveTransient = true;
        return;
    }
    std::optional<int> percent;
    // An unknown or zero total leaves the percentage empty and avoids a division by zero; 512 of
    // 2048 bytes gives 25.
    if (progress.total && *progress.total > 0)
        percent = int(progress.received * 100 / *progress.total);
    if (m_downloadRule.take(0, percent))
        printOut(text);
}

void TextUpdateReporter::info(const QString &line, const QString &)
{
    endLiveLine();
    printOut(oneLine(line));
}

void TextUpdateReporter::warning(const QString &line)
{
    endLiveLine();
    printErr(QStringLiteral("Warning: ") + oneLine(line));
}

void TextUpdateReporter::error(const QString &line)
{
    endLiveLine();
    printErr(QStringLiteral("Error: ") + oneLine(line));
}

void TextUpdateReporter::moduleTable(const QString &title, const updator::DeviceRows &rows)
{
    endLiveLine();
    printOut(title);
    // A version that is not known shows as "-". Padding widens short cells but does not cut long
    // ones, so a name over 28 characters pushes its row's later columns right.
    const auto cell = [](const std::optional<QString> &v) { return v.value_or(QStringLiteral("-")); };
    printOut(QStringLiteral("  %1 %2 %3 %4")
                 .arg(QStringLiteral("Module").leftJustified(28), QStringLiteral("Current").leftJustified(12),
                      QStringLiteral("Available").leftJustified(12), QStringLiteral("Status")));
    for (const updator::DeviceRow &row : rows)
        printOut(QStringLiteral("  %1 %2 %3 %4")
                     .arg(row.target.name.leftJustified(28), oneLine(cell(row.currentVersion)).leftJustified(12),
                          oneLine(cell(row.availableVersion)).leftJustified(12),
                          updator::deviceStatusLabel(row.status, row.required)));
}

void TextUpdateReporter::plan(const updator::UpdatePlan &plan, bool dryRun)
{
    printOut(QString());
    printOut(dryRun ? QStringLiteral("Plan (dry run, nothing is flashed):") : QStringLiteral("Plan:"));
    for (qsizetype i = 0; i < plan.planned.size(); ++i) {
        const updator::PlannedUpdate &p = plan.planned[i];
        // The three texts go in with one arg() call, which replaces them in a single pass, so a
        // marker inside a name or version stays as it is.
        printOut(QStringLiteral("  [%1/%2] %3 -> %4 on %5")
                     .arg(i + 1)
                     .arg(plan.planned.size())
                     .arg(p.name, oneLine(p.entry.versionNumber), p.portName));
    }
    for (const updator::SkippedUpdate &s : plan.skipped)
        if (s.warning)
            printOut(QStringLiteral("  Skipped: ") + oneLine(s.message));
}

void TextUpdateReporter::question(const QString &text)
{
    endLiveLine();
    writeOut(text);
}

void TextUpdateReporter::runEvent(const updator::UpdateRunEvent &event)
{
    if (const auto *download = std::get_if<updator::DownloadStageEvent>(&event)) {
        if (download->stage != updator::UpdatorDownloadStage::downloading)
            endLiveLine();
        if (download->stage == updator::UpdatorDownloadStage::starting)
            printOut(QStringLiteral("Downloading firmware for %1 modules...").arg(download->plannedCount));
        else if (download->stage == updator::UpdatorDownloadStage::complete && download->plannedCount > 0)
            printOut(QStringLiteral("Downloads verified."));
        return;
    }
    if (const auto *prompt = std::get_if<updator::UserPromptEvent>(&event)) {
        endLiveLine();
        printOut(QStringLiteral("Action required: %1").arg(prompt->message));
        printOut(QStringLiteral("Press Enter to continue (end of input aborts the update)."));
        return;
    }
    // The pause before the next module changes no module's stage (its countdown comes with its start).
    if (std::get<updator::DeviceProgressEvent>(event).pauseBeforeNext.count() > 0)
        return;
    const auto &devices = std::get<updator::DeviceProgressEvent>(event).devices;
    m_timeline.devices(devices);
    if (m_liveTransient)
        endLiveLine();
    // A changed module count is taken as a new list, and each printed stage goes back to queued,
    // so modules still waiting print nothing.
    const bool fresh = m_devices.size() != devices.size();
    m_devices = devices;
    if (fresh)
        m_printedStages = QList<UpdatorDeviceStage>(devices.size(), UpdatorDeviceStage::queued);
    for (int i = 0; i < int(devices.size()); ++i) {
        if (devices[i].stage == m_printedStages[i] && devices[i].stage == UpdatorDeviceStage::queued)
            continue;
        // A module is drawn when its stage changes and, while it is in progress, on each event, as
        // its attempt or progress may differ.
        if (devices[i].stage != m_printedStages[i] || devices[i].stage == UpdatorDeviceStage::inProgress) {
            m_printedStages[i] = devices[i].stage;
            // The rule forgets the last module's stage and percentage, which could otherwise
            // suppress this one's first line.
            m_piped.reset();
            showDevice(i);
            if (devices[i].stage != UpdatorDeviceStage::inProgress)
                endLiveLine();
        }
    }
}

void TextUpdateReporter::flashProgress(registry::HalvorineProjectIds deviceId, const flashing::FlashProgress &progress)
{
    // Only the first module with this id is updated; progress for an id not in the list is
    // dropped.
    for (int i = 0; i < int(m_devices.size()); ++i) {
        if (m_devices[i].deviceId != deviceId)
            continue;
        m_devices[i].progress = progress;
        m_timeline.flashProgress(deviceId, progress);
        showDevice(i);
        return;
    }
}

void TextUpdateReporter::showDevice(int index)
{
    const auto &device = m_devices[index];
    const bool running = device.stage == UpdatorDeviceStage::inProgress;
    const QString text = progressText(index, int(m_devices.size()), device) + (running ? overallSuffix() : QString());
    if (m_liveLine) {
        // This also stops the countdown, which would redraw the wait over the module's line a
        // second later.
        if (m_liveTransient)
            endLiveLine();
        services::ConsoleOutput::instance().showProgress(text);
        m_liveOpen = true;
        return;
    }
    // Not a terminal: a line per stage and per 10 %, not per progress item.
    if (running) {
        // A module's start shows with its first progress item.
        if (!device.progress)
            return;
        const int stage = int(device.progress->stage);
        std::optional<int> percent;
        if (device.progress && updator::flashStageHasPercent(device.progress->stage))
            percent = updator::flashPercent(*device.progress);
        if (!m_piped.take(stage, percent))
            return;
    }
    printOut(text);
}

void TextUpdateReporter::verifyFailure(const QString &line)
{
    endLiveLine();
    printErr(oneLine(line));
}

void TextUpdateReporter::moduleFailure(const updator::DeviceUpdateProgress &device)
{
    // A module the disconnection cut off: the run's one line has said why.
    if (device.stage == UpdatorDeviceStage::disconnected)
        return;
    if (device.failureCause.isEmpty() && !device.recoveryCommand)
        return;
    endLiveLine();
    // A module erased and left without firmware gets its recovery command below instead of a retry.
    if (!device.failureCause.isEmpty())
        printErr(QStringLiteral("Error: ") +
                 moduleFailureSentence(device.name, device.progress, device.attempt, oneLine(device.failureCause),
                                       device.recoveryCommand ? QString() : thisCommandLine()));
    if (device.recoveryCommand) {
        printErr(QStringLiteral("%1 was erased and is left without working firmware; it needs a recovery flash:")
                     .arg(device.name));
        printErr(QStringLiteral("  ") + *device.recoveryCommand);
    }
}

// The exit code has no place in the text line, so its parameter is unnamed.
void TextUpdateReporter::summary(int done, int failed, int aborted, int notReadBack, int, int disconnected)
{
    endLiveLine();
    printOut(updator::runCountsLine(done, failed, aborted, notReadBack, disconnected));
}

void TextUpdateReporter::interrupted(const QString &)
{
    // The interrupt watcher has said it on standard error already.
}

} // namespace hv::cli
