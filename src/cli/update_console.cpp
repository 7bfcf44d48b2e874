/*
 * Turns the progress and outcome of an update run into either readable lines or a stream of JSON
 * objects, chosen once at construction. A progress event given to runEvent stores the module list;
 * flashProgress then looks its module up in that list and draws it through showDevice, so flash
 * progress arriving before the first list shows nothing. On a terminal one line is redrawn in
 * place, and text that must stand on its own closes that line first through endLiveLine.
 * m_lastPercentStep filters out repeated progress and is shared by all modules, so each new stage
 * resets it.
 */
#include "cli/update_console.h"

#include "cli/console.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace hv::cli {

using updator::DeviceStatus;
using updator::UpdatorDeviceStage;
using Json = nlohmann::ordered_json;

namespace {
// The JSON library expects UTF-8 in its strings and its dump throws on invalid bytes, so text
// passes through here before it goes into an object.
std::string utf8(const QString &text) { return text.toStdString(); }

// A missing version becomes null rather than an absent key, so a script finds the same keys in
// every module object.
Json versionJson(const std::optional<QString> &version) { return version ? Json(utf8(*version)) : Json(nullptr); }

// These words appear both in the progress text and as the "stage" value of the JSON "flash" event,
// so rewording one changes what scripts read.
QString stageWord(flashing::FlashStage stage)
{
    switch (stage) {
    case flashing::FlashStage::starting:
        return QStringLiteral("Starting");
    case flashing::FlashStage::erasing:
        return QStringLiteral("Erasing");
    case flashing::FlashStage::writing:
        return QStringLiteral("Writing");
    case flashing::FlashStage::verifying:
        return QStringLiteral("Verifying");
    case flashing::FlashStage::activating:
        return QStringLiteral("Activating");
    }
    return {};
}

QString downloadStageName(updator::UpdatorDownloadStage stage)
{
    switch (stage) {
    case updator::UpdatorDownloadStage::starting:
        return QStringLiteral("starting");
    case updator::UpdatorDownloadStage::downloading:
        return QStringLiteral("downloading");
    case updator::UpdatorDownloadStage::complete:
        return QStringLiteral("complete");
    }
    return {};
}

// dump() without an indent puts the whole object on one line and escapes line breaks inside
// strings, which keeps the stream at one object per line.
void printJson(const Json &object) { printOut(QString::fromStdString(object.dump())); }
} // namespace

// Only standard output is tested, since the live line is written there. With m_tty false, as on
// Windows, showDevice prints separate lines and uses no carriage return.
UpdateConsole::UpdateConsole(bool json) : m_json(json)
{
#ifdef Q_OS_WIN
    m_tty = false;
#else
    m_tty = isatty(STDOUT_FILENO);
#endif
}

QString UpdateConsole::statusWord(const updator::DeviceRow &row)
{
    switch (row.status) {
    case DeviceStatus::disconnected:
        // Only a disconnected module shows that it is required; the other statuses read the same
        // either way.
        return row.required ? QStringLiteral("Required \u2013 Disconnected") : QStringLiteral("Disconnected");
    case DeviceStatus::readyForUpdate:
        return QStringLiteral("Ready to update");
    case DeviceStatus::upToDate:
        return QStringLiteral("Up to date");
    case DeviceStatus::pending:
        return QStringLiteral("Pending");
    }
    return {};
}

// The index counts from zero and is shown from one. A module in progress that has no flash
// progress yet falls back to the label of its stage.
QString UpdateConsole::progressText(int index, int count, const updator::DeviceUpdateProgress &device)
{
    QString text = QStringLiteral("[%1/%2] %3  ").arg(index + 1).arg(count).arg(device.name);
    if (device.stage == UpdatorDeviceStage::inProgress && device.progress) {
        text += stageWord(device.progress->stage);
        // Only writing and verifying show a percentage, rounded to the nearest whole number: a
        // fraction of 0.424 gives 42%. The other stages show their word alone.
        if (device.progress->stage == flashing::FlashStage::writing ||
            device.progress->stage == flashing::FlashStage::verifying)
            text += QStringLiteral(" %1%").arg(std::lround(device.progress->fraction * 100.0));
    } else {
        text += updator::deviceStageLabel(device.stage);
    }
    if (device.attempt > 1)
        text += QStringLiteral("  attempt %1").arg(device.attempt);
    return text;
}

// Moves past the live line so that the next output starts on a line of its own. Does nothing
// visible when no live line is open, so callers need not check. The width goes back to zero
// because the next live line has nothing old to cover.
void UpdateConsole::endLiveLine()
{
    if (m_liveOpen)
        writeOut(QStringLiteral("\n"));
    m_liveOpen = false;
    m_liveWidth = 0;
}

void UpdateConsole::info(const QString &line, const QString &event)
{
    if (m_json) {
        printJson(Json{{"event", utf8(event)}, {"message", utf8(line)}});
        return;
    }
    endLiveLine();
    printOut(line);
}

void UpdateConsole::warning(const QString &line)
{
    if (m_json) {
        printJson(Json{{"event", "warning"}, {"message", utf8(line)}});
        return;
    }
    endLiveLine();
    printErr(QStringLiteral("Warning: ") + line);
}

void UpdateConsole::error(const QString &line)
{
    // There is no return here: in JSON mode an error goes out twice, as an event on standard
    // output and as text on standard error.
    if (m_json)
        printJson(Json{{"event", "error"}, {"message", utf8(line)}});
    endLiveLine();
    printErr(QStringLiteral("Error: ") + line);
}

void UpdateConsole::moduleTable(const QString &title, const updator::DeviceRows &rows)
{
    if (m_json) {
        Json modules = Json::array();
        for (const updator::DeviceRow &row : rows)
            modules.push_back(Json{{"id", utf8(registry::projectIdName(row.deviceId))},
                                   {"name", utf8(row.target.name)},
                                   {"current", versionJson(row.currentVersion)},
                                   {"available", versionJson(row.availableVersion)},
                                   {"status", utf8(updator::deviceStatusName(row.status))},
                                   {"required", row.required}});
        printJson(Json{{"event", "modules"}, {"title", utf8(title)}, {"modules", modules}});
        return;
    }
    endLiveLine();
    printOut(title);
    const auto cell = [](const std::optional<QString> &v) { return v.value_or(QStringLiteral("-")); };
    // leftJustified pads but does not cut, so a module name longer than 28 characters pushes the
    // later columns to the right instead of losing its end.
    printOut(QStringLiteral("  %1 %2 %3 %4")
                 .arg(QStringLiteral("Module").leftJustified(28), QStringLiteral("Current").leftJustified(12),
                      QStringLiteral("Available").leftJustified(12), QStringLiteral("Status")));
    for (const updator::DeviceRow &row : rows)
        printOut(QStringLiteral("  %1 %2 %3 %4")
                     .arg(row.target.name.leftJustified(28), cell(row.currentVersion).leftJustified(12),
                          cell(row.availableVersion).leftJustified(12), statusWord(row)));
}

void UpdateConsole::plan(const updator::UpdatePlan &plan, bool dryRun)
{
    if (m_json) {
        Json planned = Json::array();
        for (const updator::PlannedUpdate &p : plan.planned)
            planned.push_back(Json{{"id", utf8(registry::projectIdName(p.deviceId))},
                                   {"name", utf8(p.name)},
                                   {"version", utf8(p.entry.versionNumber)},
                                   {"port", utf8(p.portName)}});
        // JSON lists every skipped module with its reason; the text form below prints only those
        // flagged as a warning.
        Json skipped = Json::array();
        for (const updator::SkippedUpdate &s : plan.skipped)
            skipped.push_back(Json{{"id", utf8(registry::projectIdName(s.deviceId))}, {"reason", utf8(s.message)}});
        printJson(Json{{"event", "plan"}, {"dryRun", dryRun}, {"planned", planned}, {"skipped", skipped}});
        return;
    }
    printOut(QString());
    printOut(dryRun ? QStringLiteral("Plan (dry run, nothing is flashed):") : QStringLiteral("Plan:"));
    for (qsizetype i = 0; i < plan.planned.size(); ++i) {
        const updator::PlannedUpdate &p = plan.planned[i];
        // The numbers are filled in first and the three strings together in one call, so a percent
        // sign followed by a digit in a name is not taken for a placeholder.
        printOut(QStringLiteral("  [%1/%2] %3 -> %4 on %5")
                     .arg(i + 1)
                     .arg(plan.planned.size())
                     .arg(p.name, p.entry.versionNumber, p.portName));
    }
    for (const updator::SkippedUpdate &s : plan.skipped)
        if (s.warning)
            printOut(QStringLiteral("  Skipped: ") + s.message);
}

// Handles the three kinds of event in turn. A prompt is only shown here; the method returns
// without waiting for an answer. What is neither a download nor a prompt must be device progress,
// as std::get throws on any other kind.
void UpdateConsole::runEvent(const updator::UpdateRunEvent &event)
{
    if (const auto *download = std::get_if<updator::DownloadStageEvent>(&event)) {
        if (m_json)
            printJson(Json{{"event", "download"},
                           {"stage", utf8(downloadStageName(download->stage))},
                           {"planned", download->plannedCount}});
        else if (download->stage == updator::UpdatorDownloadStage::starting)
            printOut(QStringLiteral("Downloading firmware for %1 modules...").arg(download->plannedCount));
        else if (download->stage == updator::UpdatorDownloadStage::complete && download->plannedCount > 0)
            printOut(QStringLiteral("Downloads verified."));
        return;
    }
    if (const auto *prompt = std::get_if<updator::UserPromptEvent>(&event)) {
        if (m_json) {
            printJson(Json{{"event", "prompt"}, {"message", utf8(prompt->message)}});
            return;
        }
        endLiveLine();
        printOut(QStringLiteral("Action required: %1").arg(prompt->message));
        printOut(QStringLiteral("Press Enter to continue (end of input aborts the update)."));
        return;
    }
    const auto &devices = std::get<updator::DeviceProgressEvent>(event).devices;
    if (m_json) {
        Json list = Json::array();
        for (const updator::DeviceUpdateProgress &d : devices)
            list.push_back(Json{{"id", utf8(registry::projectIdName(d.deviceId))},
                                {"name", utf8(d.name)},
                                {"stage", utf8(updator::deviceStageLabel(d.stage))},
                                {"attempt", d.attempt}});
        printJson(Json{{"event", "progress"}, {"devices", list}});
        // flashProgress finds the device (and its attempt) here; a new stage or attempt starts its percent steps afresh.
        m_devices = devices;
        m_lastPercentStep = -1;
        return;
    }
    // A change in the number of modules is taken as a new list. Resizing m_printedStages along
    // with it keeps the two lists equally long, which the indexing in the loop relies on. Starting
    // from queued means waiting modules print nothing until they move on.
    const bool fresh = m_devices.size() != devices.size();
    m_devices = devices;
    if (fresh)
        m_printedStages = QList<UpdatorDeviceStage>(devices.size(), UpdatorDeviceStage::queued);
    for (int i = 0; i < int(devices.size()); ++i) {
        if (devices[i].stage == m_printedStages[i] && devices[i].stage == UpdatorDeviceStage::queued)
            continue;
        // A module in progress is redrawn on every event, because its attempt may have changed
        // while its stage did not. A module in another stage is shown once, when it gets there.
        if (devices[i].stage != m_printedStages[i] || devices[i].stage == UpdatorDeviceStage::inProgress) {
            m_printedStages[i] = devices[i].stage;
            // Must come before showDevice, which would otherwise drop the line if its step matched
            // the last one printed.
            m_lastPercentStep = -1;
            showDevice(i);
            // Leaves the finished module's text standing, so the next module does not overwrite
            // it.
            if (devices[i].stage != UpdatorDeviceStage::inProgress)
                endLiveLine();
        }
    }
}

// Stores the progress in the module's entry, where showDevice reads it, and stops at the first
// matching id. An id that is not in the list is ignored.
void UpdateConsole::flashProgress(registry::HalvorineProjectIds deviceId, const flashing::FlashProgress &progress)
{
    for (int i = 0; i < int(m_devices.size()); ++i) {
        if (m_devices[i].deviceId != deviceId)
            continue;
        m_devices[i].progress = progress;
        if (m_json) {
            const int percent = int(std::lround(progress.fraction * 100.0));
            // One object per stage and whole percent step keeps the stream readable for a script.
            const int step = int(progress.stage) * 1000 + percent;
            if (step == m_lastPercentStep)
                return;
            m_lastPercentStep = step;
            printJson(Json{{"event", "flash"},
                           {"id", utf8(registry::projectIdName(deviceId))},
                           {"stage", utf8(stageWord(progress.stage))},
                           {"percent", percent},
                           {"attempt", m_devices[i].attempt}});
            return;
        }
        showDevice(i);
        return;
    }
}

void UpdateConsole::showDevice(int index)
{
    const QString text = progressText(index, int(m_devices.size()), m_devices[index]);
    if (m_tty) {
        // The carriage return goes back to the start of the line, and the padding blanks out what
        // a longer text left behind: after 40 characters, a text of 35 gets five spaces.
        writeOut(QLatin1Char('\r') + text.leftJustified(m_liveWidth));
        m_liveWidth = std::max(m_liveWidth, text.size());
        m_liveOpen = true;
        return;
    }
    // Not a terminal: a line per stage and per quarter, not per progress item.
    const auto &device = m_devices[index];
    int step = -1;
    // The fraction is cut to quarters, 0 to 4: 0.30 and 0.49 both give 1 and share a line, while
    // 0.50 gives 2 and prints a new one.
    if (device.progress)
        step = int(device.progress->stage) * 10 + int(device.progress->fraction * 4);
    // Without flash progress the step is -1, equal to the reset value, so a module that has just
    // started prints nothing until its first progress arrives. Stages other than in progress
    // always print.
    if (device.stage == UpdatorDeviceStage::inProgress && step == m_lastPercentStep)
        return;
    m_lastPercentStep = step;
    printOut(text);
}

void UpdateConsole::verifyFailure(const QString &line)
{
    if (m_json) {
        printJson(Json{{"event", "verify"}, {"message", utf8(line)}});
        return;
    }
    endLiveLine();
    printErr(line);
}

void UpdateConsole::moduleFailure(const updator::DeviceUpdateProgress &device)
{
    // With neither a cause nor a recovery command there is nothing to report, in either form.
    // Either one may also come alone, so the text below tests them separately.
    if (device.failureCause.isEmpty() && !device.recoveryCommand)
        return;
    if (m_json) {
        printJson(Json{{"event", "moduleFailure"},
                       {"id", utf8(registry::projectIdName(device.deviceId))},
                       {"name", utf8(device.name)},
                       {"cause", device.failureCause.isEmpty() ? Json(nullptr) : Json(utf8(device.failureCause))},
                       {"needsRecovery", device.recoveryCommand.has_value()},
                       {"recoveryCommand", device.recoveryCommand ? Json(utf8(*device.recoveryCommand)) : Json(nullptr)}});
        return;
    }
    endLiveLine();
    if (!device.failureCause.isEmpty())
        printErr(QStringLiteral("Error: %1 failed: %2").arg(device.name, device.failureCause));
    if (device.recoveryCommand) {
        printErr(QStringLiteral("%1 was erased and is left without working firmware; it needs a recovery flash:")
                     .arg(device.name));
        printErr(QStringLiteral("  ") + *device.recoveryCommand);
    }
}

// Both forms carry the same sentence: 3, 1, 0 and 2 give "3 succeeded, 1 failed, 0 aborted, 2 not
// read back." The exit code appears only in the JSON event.
void UpdateConsole::summary(int done, int failed, int aborted, int notReadBack, int exitCode)
{
    QString line = QStringLiteral("%1 succeeded, %2 failed, %3 aborted").arg(done).arg(failed).arg(aborted);
    if (notReadBack > 0)
        line += QStringLiteral(", %1 not read back").arg(notReadBack);
    line += QLatin1Char('.');
    if (m_json) {
        printJson(Json{{"event", "summary"},
                       {"succeeded", done},
                       {"failed", failed},
                       {"aborted", aborted},
                       {"notReadBack", notReadBack},
                       {"exitCode", exitCode},
                       {"message", utf8(line)}});
        return;
    }
    endLiveLine();
    printOut(line);
}

} // namespace hv::cli

namespace hv::cli {

// Unlike error, this writes to one stream only. Closing the live line leaves the last progress
// visible, and later progress starts a new line below the message.
void UpdateConsole::interrupted(const QString &line)
{
    if (m_json) {
        printJson(Json{{"event", "interrupt"}, {"message", utf8(line)}});
        return;
    }
    endLiveLine();
    printErr(line);
}

} // namespace hv::cli
