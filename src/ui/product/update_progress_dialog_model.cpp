/*
 * Turns the events of an update run into the state, texts and flags that the dialog's view reads.
 * runEvent() stores the latest download, prompt or module list, and the getters derive title,
 * body, panel and buttons from that on demand. A module in progress is followed as one id and one
 * attempt, and its flash reports and elapsed seconds go out through progressChanged(). One timer,
 * m_clock, serves both the elapsed time and the countdown between modules, so the order in which
 * it is stopped and started matters. After close(), further events, reports and ticks are ignored.
 */
#include "ui/product/update_progress_dialog_model.h"

#include "services/log_saving.h"
#include "services/logger_names.h"
#include "services/unsafe_section.h"
#include "updator/progress_text.h"

#include "ui/shell/notification_service.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>

namespace hv::ui {

using flashing::FlashProgress;
using flashing::FlashStage;
using updator::DeviceUpdateProgress;
using updator::UpdatorDeviceStage;
using updator::UpdatorDownloadStage;

namespace {
using namespace std::chrono_literals;

// One frame at 60 Hz: flash progress faster than this is drawn once.
constexpr auto kFrame = 16ms;

// Both point to string literals, so copies need no ownership; modules() reads the colour as
// Latin-1 and the glyph as UTF-8.
struct StageLook {
    const char *colour;
    const char *glyph;
};

StageLook lookOf(UpdatorDeviceStage stage)
{
    switch (stage) {
    case UpdatorDeviceStage::queued: return {"grey", "\ue8b5"};
    case UpdatorDeviceStage::waitingForUser: return {"orange", "\ue002"};
    case UpdatorDeviceStage::inProgress: return {"primary", "\ue863"};
    case UpdatorDeviceStage::done: return {"green", "\ue86c"};
    case UpdatorDeviceStage::error: return {"red", "\ue000"};
    case UpdatorDeviceStage::aborted: return {"orange", "\ue5c9"};
    case UpdatorDeviceStage::disconnected: return {"orange", "\ue14b"};
    }
    // Fallback for a stage that no case handles: a grey row without a glyph.
    return {"grey", ""};
}

// Stages that count as final for finished(). A stage missing here would keep the summary and
// "Done" from appearing while a module stays in it.
bool ended(UpdatorDeviceStage stage)
{
    return stage == UpdatorDeviceStage::done || stage == UpdatorDeviceStage::error || stage == UpdatorDeviceStage::aborted
        || stage == UpdatorDeviceStage::disconnected;
}
} // namespace

// An empty clock falls back to the steady clock, so m_now can be called without a check. Passing
// one lets a caller control the time that tick() sees.
UpdateProgressDialogModel::UpdateProgressDialogModel(std::function<void()> abortAction, std::function<QString()> saveLog,
                                                     NotificationService &notifications, Clock clock, QObject *parent)
    : QObject(parent), m_abortAction(std::move(abortAction)), m_saveLog(std::move(saveLog)),
      m_notifications(notifications), m_now(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now))
{
    // Only configured here; the clock starts when a module is followed or a pause begins.
    m_clock.setInterval(1s);
    connect(&m_clock, &QTimer::timeout, this, &UpdateProgressDialogModel::tick);
    // Single shot: the first change starts the wait and later ones join it. The getters read the
    // state when it fires, so the view gets the newest values.
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(kFrame);
    connect(&m_redraw, &QTimer::timeout, this, [this] {
        ++m_progressRedraws;
        emit progressChanged();
    });
}

UpdateProgressDialogModel::~UpdateProgressDialogModel() = default;

int UpdateProgressDialogModel::currentIndex(const QList<DeviceUpdateProgress> &devices)
{
    // The whole list is searched for one stage before the next: done, queued, inProgress gives 2,
    // not 1.
    for (UpdatorDeviceStage wanted : {UpdatorDeviceStage::inProgress, UpdatorDeviceStage::queued})
        for (qsizetype i = 0; i < devices.size(); ++i)
            if (devices[i].stage == wanted)
                return int(i);
    // An empty list gives 0 - 1 = -1, which current() turns into a null pointer.
    return int(devices.size()) - 1;
}

void UpdateProgressDialogModel::runEvent(const updator::UpdateRunEvent &event)
{
    if (m_closed)
        return;
    // Download and module events end the initial wait that downloading() reports; a prompt does
    // not.
    if (const auto *download = std::get_if<updator::DownloadStageEvent>(&event)) {
        m_waitingForFirstEvent = false;
        m_download = *download;
        emit changed();
    } else if (const auto *prompt = std::get_if<updator::UserPromptEvent>(&event)) {
        m_prompt = *prompt;
        emit changed();
    } else if (const auto *progress = std::get_if<updator::DeviceProgressEvent>(&event)) {
        m_current = currentIndex(progress->devices);
        m_waitingForFirstEvent = false;
        // Module progress makes an open prompt obsolete, so panel() goes back from the action to
        // the progress.
        m_prompt.reset();
        m_devices = progress->devices;
        // Kept once told: a later event without a disconnection does not clear it.
        if (progress->disconnection)
            m_disconnection = progress->disconnection;
        // Each event brings the whole list, so the same recovery command can be seen again; the
        // remembered ids limit the notification to one per module.
        for (const DeviceUpdateProgress &d : std::as_const(m_devices)) {
            if (!d.recoveryCommand || m_recoveryPosted.contains(d.deviceId))
                continue;
            m_recoveryPosted.append(d.deviceId);
            m_notifications.error(QStringLiteral("%1 needs recovery: it was left without working firmware.").arg(d.name));
        }
        emit changed();
        // Must come after m_devices is stored, as it reads the current module from it, and before
        // the pause is set up: for a queued module it stops m_clock, which would end a countdown
        // already started.
        followCurrentModule();
        if (progress->pauseBeforeNext.count() > 0) {
            m_nextAt = m_now() + progress->pauseBeforeNext;
            // Rounded up, so that a pause of 2.5 s first shows 3 and zero appears only when the
            // pause is over.
            m_nextIn = std::chrono::ceil<std::chrono::seconds>(progress->pauseBeforeNext);
            m_clock.start();
        } else {
            // m_nextIn keeps its last value, so readers must test m_nextAt as well.
            m_nextAt.reset();
        }
    }
}

// The pointer leads into m_devices and must not be kept across an event, which replaces the list.
const DeviceUpdateProgress *UpdateProgressDialogModel::current() const
{
    return m_current >= 0 && m_current < m_devices.size() ? &m_devices[m_current] : nullptr;
}

void UpdateProgressDialogModel::followCurrentModule()
{
    const DeviceUpdateProgress *module = current();
    if (!module || module->stage != UpdatorDeviceStage::inProgress) {
        stopFollowing();
        return;
    }
    // The attempt belongs to the key: a second attempt of the same module restarts the elapsed
    // time and drops the old flash report, while a repeated event for the same attempt leaves both
    // alone.
    const std::pair stream{module->deviceId, module->attempt};
    if (m_followed == stream)
        return;
    // Clears the previous stream's values first; it also stops the clock, which is therefore
    // started again below.
    stopFollowing();
    m_followed = stream;
    m_flashStart = m_now();
    m_clock.start();
}

void UpdateProgressDialogModel::stopFollowing()
{
    // Taken before the resets, so that a redraw is asked for only if there was something to clear.
    const bool had = m_followed || m_flash || m_elapsed.count() != 0;
    m_followed.reset();
    m_clock.stop();
    m_flash.reset();
    m_elapsed = 0s;
    if (had)
        scheduleProgressRedraw();
}

// Reports are matched by device id only; those of a module that is not followed, such as a late
// one from its predecessor, are dropped.
void UpdateProgressDialogModel::flashProgress(registry::HalvorineProjectIds deviceId, FlashProgress progress)
{
    if (m_closed || !m_followed || m_followed->first != deviceId)
        return;
    m_flash = progress;
    scheduleProgressRedraw();
}

void UpdateProgressDialogModel::scheduleProgressRedraw()
{
    // Restarting a running timer would push the redraw back with every report, and a fast stream
    // could hold it off.
    if (!m_redraw.isActive())
        m_redraw.start();
}

void UpdateProgressDialogModel::tick()
{
    if (m_closed)
        return;
    // The countdown takes precedence and returns early, so no elapsed time is counted while
    // m_nextAt is set.
    if (m_nextAt) {
        // A late tick can come after the end of the pause; the lower bound keeps the count from
        // going negative.
        const auto left = std::max(std::chrono::ceil<std::chrono::seconds>(*m_nextAt - m_now()), std::chrono::seconds(0));
        if (left != m_nextIn) {
            m_nextIn = left;
            scheduleProgressRedraw();
        }
        // m_nextAt stays set until the next module event; stageText() shows "Starting..."
        // meanwhile.
        if (left.count() == 0)
            m_clock.stop();
        return;
    }
    if (!m_followed)
        return;
    // Cut down to whole seconds: 12.7 s after the start shows 12, and another tick within that
    // second causes no redraw.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_now() - m_flashStart);
    if (seconds == m_elapsed)
        return;
    m_elapsed = seconds;
    scheduleProgressRedraw();
}

// Matters only for a run that never listed a module; otherwise the end is read from the modules'
// stages by finished().
void UpdateProgressDialogModel::runEnded()
{
    if (m_closed || !m_devices.isEmpty())
        return;
    m_nothingPlanned = true;
    emit changed();
}

bool UpdateProgressDialogModel::finished() const
{
    // all_of() is true for an empty list, so without the first test the dialog would count as
    // finished before any module is known.
    return !m_devices.isEmpty() && std::all_of(m_devices.begin(), m_devices.end(), [](const auto &d) { return ended(d.stage); });
}

bool UpdateProgressDialogModel::downloading() const
{
    if (m_aborting || m_nothingPlanned)
        return false;
    // Once a download event has come, its stage decides, even if modules are already listed;
    // before that the dialog counts as downloading until the first event.
    if (m_download)
        return m_download->stage != UpdatorDownloadStage::complete;
    return m_waitingForFirstEvent && m_devices.isEmpty();
}

bool UpdateProgressDialogModel::running() const
{
    // Turns false as soon as an abort is asked for, though modules may still be working;
    // showAbort() therefore tests m_aborting separately.
    return !m_aborting && !m_devices.isEmpty() && !finished();
}

QString UpdateProgressDialogModel::elapsedText(std::chrono::seconds elapsed)
{
    return updator::elapsedText(elapsed);
}

QString UpdateProgressDialogModel::flashStageText(const std::optional<FlashProgress> &progress)
{
    if (!progress)
        return QStringLiteral("Waiting for flash progress...");
    return updator::flashStageText(*progress);
}

// Takes no count of disconnected modules; summaryText() and summaryFailed() handle a disconnection
// themselves. summary(1, 0, 0) gives "1 device updated successfully." and false.
std::pair<QString, bool> UpdateProgressDialogModel::summary(int done, int failed, int aborted)
{
    if (failed > 0 || aborted > 0)
        return {updator::runCountsLine(done, failed, aborted), true};
    return {QStringLiteral("%1 device%2 updated successfully.").arg(done).arg(done == 1 ? QString() : QStringLiteral("s")), false};
}

UpdateProgressDialogModel::Counts UpdateProgressDialogModel::counts() const
{
    Counts c;
    for (const DeviceUpdateProgress &d : m_devices) {
        // Each comparison adds 0 or 1; modules in other stages are left out, so the sum can be
        // below the list's size.
        c.done += d.stage == UpdatorDeviceStage::done;
        c.failed += d.stage == UpdatorDeviceStage::error;
        c.aborted += d.stage == UpdatorDeviceStage::aborted;
        c.disconnected += d.stage == UpdatorDeviceStage::disconnected;
    }
    return c;
}

QString UpdateProgressDialogModel::title() const
{
    if (m_aborting)
        return QStringLiteral("Aborting Update");
    return finished() || m_nothingPlanned ? QStringLiteral("Update Complete") : QStringLiteral("Update in Progress");
}

UpdateProgressDialogModel::Body UpdateProgressDialogModel::body() const
{
    if (downloading())
        return Body::Downloading;
    // An abort before any module is listed ends up here, since downloading() is then false, and
    // shows the cancelling text.
    return m_devices.isEmpty() ? Body::Explanation : Body::Modules;
}

QString UpdateProgressDialogModel::downloadText() const
{
    const int n = m_download ? m_download->plannedCount : 0;
    // Without a download event, or with no planned count, the text names no number.
    if (n <= 0)
        return QStringLiteral("Downloading firmware files");
    return QStringLiteral("Downloading %1 firmware file%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

QString UpdateProgressDialogModel::explanation() const
{
    if (m_nothingPlanned)
        return kNothingToUpdate;
    return m_aborting ? QStringLiteral("Cancelling the current update. Keep the device connected.")
                      : QStringLiteral("Keep the product powered and connected until all updates finish.");
}

QVariantList UpdateProgressDialogModel::modules() const
{
    QVariantList rows;
    // No row is marked as current once the run has finished or is aborting.
    const bool run = running();
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        const DeviceUpdateProgress &d = m_devices[i];
        const StageLook look = lookOf(d.stage);
        rows << QVariantMap{{QStringLiteral("name"), d.name},
                            {QStringLiteral("stage"), updator::deviceStageLabel(d.stage)},
                            {QStringLiteral("colour"), QString::fromLatin1(look.colour)},
                            {QStringLiteral("glyph"), QString::fromUtf8(look.glyph)},
                            {QStringLiteral("current"), run && i == m_current}};
    }
    return rows;
}

UpdateProgressDialogModel::Panel UpdateProgressDialogModel::panel() const
{
    // The order of the tests is the priority: a finished run shows its summary even if a prompt is
    // still stored.
    if (downloading() || m_nothingPlanned)
        return Panel::None;
    if (finished())
        return Panel::Summary;
    if (m_prompt)
        return Panel::Action;
    return Panel::Progress;
}

QString UpdateProgressDialogModel::recoveryAdvice(const DeviceUpdateProgress &device)
{
    if (!device.recoveryCommand)
        return {};
    // Name and command are filled in by one arg() call, so percent signs in the name cannot be
    // taken for the command's placeholder.
    return QStringLiteral("%1 was erased and is left without working firmware; it needs recovery. While it still sits "
                          "in its bootloader (not powered off since), press Recover; or run:\n%2")
        .arg(device.name, *device.recoveryCommand);
}

QString UpdateProgressDialogModel::failureLine(const DeviceUpdateProgress &device)
{
    if (device.failureCause.isEmpty())
        return QStringLiteral("%1: failed; the log has the details").arg(device.name);
    return QStringLiteral("%1: %2").arg(device.name, device.failureCause);
}

QList<registry::HalvorineProjectIds> UpdateProgressDialogModel::retryIds() const
{
    QList<registry::HalvorineProjectIds> ids;
    // Aborted and disconnected modules are not retried; only the error stage counts.
    for (const DeviceUpdateProgress &d : m_devices)
        if (d.stage == UpdatorDeviceStage::error && !d.recoveryCommand)
            ids << d.deviceId;
    return ids;
}

bool UpdateProgressDialogModel::showRecover() const
{
    // Without a known port there is nothing to hand to recoverRequested(), so the button stays
    // hidden even if a module needs recovery.
    if (!finished() || m_controllerPort.isEmpty())
        return false;
    for (const DeviceUpdateProgress &d : m_devices)
        if (d.recoveryCommand)
            return true;
    return false;
}

void UpdateProgressDialogModel::retryFailed()
{
    // Checked again here because the view can call this at any time, not just while the button is
    // visible.
    if (m_closed || !showRetry())
        return;
    // The request goes out before close(), so a listener receives the ids before closed() tells it
    // that the dialog is gone.
    emit retryRequested(retryIds());
    close();
}

void UpdateProgressDialogModel::recover()
{
    if (m_closed || !showRecover())
        return;
    emit recoverRequested(m_controllerPort);
    close();
}

QString UpdateProgressDialogModel::recoveryText() const
{
    QStringList advice;
    for (const DeviceUpdateProgress &d : m_devices)
        if (d.recoveryCommand)
            advice << recoveryAdvice(d);
    return advice.join(QLatin1Char('\n'));
}

QString UpdateProgressDialogModel::summaryText() const
{
    const Counts c = counts();
    QString line = summary(c.done, c.failed, c.aborted).first;
    // A disconnected product is said as such: its line first, then what became of each module.
    if (m_disconnection)
        line = *m_disconnection + QLatin1Char('\n') + updator::runCountsLine(c.done, c.failed, c.aborted, 0, c.disconnected);
    const QString recovery = recoveryText();
    // The advice follows on lines of its own, whichever summary line was chosen above.
    return recovery.isEmpty() ? line : line + QLatin1Char('\n') + recovery;
}

QString UpdateProgressDialogModel::failureText() const
{
    if (!finished())
        return {};
    QStringList lines;
    for (const DeviceUpdateProgress &d : m_devices)
        if (d.stage == UpdatorDeviceStage::error)
            lines << failureLine(d);
    return lines.join(QLatin1Char('\n'));
}

bool UpdateProgressDialogModel::summaryFailed() const
{
    const Counts c = counts();
    // A disconnection counts as a failure by itself, even if each listed module was done.
    return m_disconnection || summary(c.done, c.failed, c.aborted).second;
}

QString UpdateProgressDialogModel::progressHeading() const
{
    const DeviceUpdateProgress *module = current();
    if (!module)
        return QStringLiteral("Preparing updater");
    // Between modules: the one that comes next, before its flash starts.
    if (module->stage == UpdatorDeviceStage::queued)
        return QStringLiteral("Next: %1").arg(module->name);
    QString heading = QStringLiteral("Updating %1").arg(module->name);
    // The first attempt is not numbered; the addition appears from the second on.
    if (module->attempt >= 2)
        heading += QStringLiteral(" \u2022 Attempt %1").arg(module->attempt);
    return heading;
}

QString UpdateProgressDialogModel::stageText() const
{
    const DeviceUpdateProgress *module = current();
    if (!module)
        return QStringLiteral("Waiting for the next device in the queue.");
    // Both tests are needed: m_nextIn can be left over from an earlier pause, and m_nextAt
    // outlives a countdown that has reached zero.
    if (module->stage == UpdatorDeviceStage::queued)
        return m_nextAt && m_nextIn.count() > 0 ? QStringLiteral("Starts in %1 s").arg(m_nextIn.count())
                                                : QStringLiteral("Starting...");
    return flashStageText(m_flash);
}

double UpdateProgressDialogModel::progressValue() const
{
    // Limits the reported fraction to 0 to 1, so a report of 1.02 shows as a full bar.
    return m_flash ? std::clamp(m_flash->fraction, 0.0, 1.0) : 0.0;
}

bool UpdateProgressDialogModel::progressIndeterminate() const
{
    // No percentage is meaningful before the first report or while the flash is only starting.
    return !m_flash || m_flash->stage == FlashStage::starting;
}

bool UpdateProgressDialogModel::showDownloadLog() const
{
    const Counts c = counts();
    return finished() && (c.failed > 0 || c.aborted > 0 || c.disconnected > 0);
}

void UpdateProgressDialogModel::abortUpdate()
{
    if (m_aborting || m_closed)
        return;
    // Set before the action runs, so that a second press does nothing and the view already shows
    // the abort if the action sends events at once.
    m_aborting = true;
    emit changed();
    // Inside a section that cannot be stopped safely the abort waits for its end: say so.
    if (const auto notice = services::UnsafeSection::notice())
        m_notifications.warn(*notice);
    if (m_abortAction)
        m_abortAction();
}

void UpdateProgressDialogModel::continueAction()
{
    if (!m_prompt)
        return;
    // Copied out because the reset destroys the prompt that holds it. The prompt is cleared before
    // the call, so a new one raised from within proceed() is not wiped.
    const std::function<void()> proceed = m_prompt->proceed;
    m_prompt.reset();
    emit changed();
    if (proceed)
        proceed();
}

void UpdateProgressDialogModel::done()
{
    if (showDone())
        close();
}

void UpdateProgressDialogModel::close()
{
    if (m_closed)
        return;
    // Set before closed() is emitted, so a listener that calls close() again returns at once.
    m_closed = true;
    m_clock.stop();
    m_redraw.stop();
    m_followed.reset();
    emit closed();
}

void UpdateProgressDialogModel::downloadLog()
{
    // Guards against the dialog being destroyed while the log is saved: m_notifications is a
    // member and must not be touched then. self is tested first because m_closed is a member too.
    QPointer<UpdateProgressDialogModel> self(this);
    const services::LogSaveNotice notice =
        services::saveLogForUser(m_saveLog, services::logger(services::LoggerName::productPage));
    if (!self || m_closed)
        return;
    if (notice.saved)
        m_notifications.info(notice.text);
    else
        m_notifications.error(notice.text);
}

} // namespace hv::ui
