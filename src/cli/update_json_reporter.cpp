/*
 * Turns each reporter call into a JSON object on its own line of standard output, with the
 * question as plain text and errors repeated on standard error. Progress events leave the device
 * list behind, in which flashProgress() looks up the attempt, and they restart its suppression of
 * repeated percentages. A timeline gathers device states, flash progress and waits, and supplies
 * the estimate added to flash and wait objects once it is known. Downloads are thinned by a rule
 * of their own, which starts again with each new file.
 */
#include "cli/update_json_reporter.h"

#include "cli/console.h"
#include "services/console_output.h"
#include "updator/progress_text.h"

#include <nlohmann/json.hpp>

namespace hv::cli {

using Json = nlohmann::ordered_json;

namespace {
// The JSON library expects its strings in UTF-8, which is what toStdString() gives.
std::string utf8(const QString &text) { return text.toStdString(); }

// A missing version becomes null and not an empty string, so the key is present in every row.
Json versionJson(const std::optional<QString> &version) { return version ? Json(utf8(*version)) : Json(nullptr); }

QString downloadStageName(updator::UpdatorDownloadStage stage)
{
    switch (stage) {
    case updator::UpdatorDownloadStage::starting: return QStringLiteral("starting");
    case updator::UpdatorDownloadStage::downloading: return QStringLiteral("downloading");
    case updator::UpdatorDownloadStage::complete: return QStringLiteral("complete");
    }
    // Reached only by a value outside the stages named above; it would show as an empty stage.
    return {};
}

// One object on one line. Outside text in it (a release's name, a manifest's version, a cause)
// keeps its C1 controls, bidirectional and separator characters as \u escapes: the line reads
// back to the same text, and the terminal shows none of them.
// Every object also says when it was written: "timestamp", ISO 8601 in UTC with milliseconds.
void printJson(Json object)
{
    // The object is taken by value, so the stamp does not alter the caller's copy. The ordered
    // type keeps keys as they were inserted, which puts the timestamp last.
    object["timestamp"] = utf8(eventTimestamp());
    // An indent of -1 keeps the object on one line. The replace handler puts a substitute
    // character in place of invalid UTF-8, where the default handler would throw and break off the
    // report.
    printOut(QString::fromStdString(services::jsonForTerminal(object.dump(-1, ' ', false, Json::error_handler_t::replace))));
}
} // namespace

void JsonUpdateReporter::info(const QString &line, const QString &event)
{
    printJson(Json{{"event", utf8(event)}, {"message", utf8(line)}});
}

void JsonUpdateReporter::warning(const QString &line)
{
    printJson(Json{{"event", "warning"}, {"message", utf8(line)}});
}

void JsonUpdateReporter::error(const QString &line)
{
    printJson(Json{{"event", "error"}, {"message", utf8(line)}});
    // The same text goes to standard error as well, so it is still seen when standard output is
    // piped into a program.
    printErr(QStringLiteral("Error: ") + line);
}

void JsonUpdateReporter::moduleTable(const QString &title, const updator::DeviceRows &rows)
{
    // Created explicitly as an array, so that a product without rows gives [] and not null.
    Json modules = Json::array();
    for (const updator::DeviceRow &row : rows)
        modules.push_back(Json{{"id", utf8(registry::projectIdName(row.deviceId))},
                               {"name", utf8(row.target.name)},
                               {"current", versionJson(row.currentVersion)},
                               {"available", versionJson(row.availableVersion)},
                               {"status", utf8(updator::deviceStatusName(row.status))},
                               {"required", row.required}});
    printJson(Json{{"event", "modules"}, {"title", utf8(title)}, {"modules", modules}});
}

void JsonUpdateReporter::plan(const updator::UpdatePlan &plan, bool dryRun)
{
    // Both lists are always written, empty ones as [], so a reader can take their lengths without
    // first testing for the keys.
    Json planned = Json::array();
    for (const updator::PlannedUpdate &p : plan.planned)
        planned.push_back(Json{{"id", utf8(registry::projectIdName(p.deviceId))},
                               {"name", utf8(p.name)},
                               {"version", utf8(p.entry.versionNumber)},
                               {"port", utf8(p.portName)}});
    Json skipped = Json::array();
    for (const updator::SkippedUpdate &s : plan.skipped)
        skipped.push_back(Json{{"id", utf8(registry::projectIdName(s.deviceId))}, {"reason", utf8(s.message)}});
    printJson(Json{{"event", "plan"}, {"dryRun", dryRun}, {"planned", planned}, {"skipped", skipped}});
}

void JsonUpdateReporter::question(const QString &text)
{
    // Written as it stands, without an object around it. UpdateJob::confirm() asks only when
    // assumeYes is off and standard input is a terminal.
    writeOut(text);
}

// Download and prompt events return early, and what remains is read as a device event. std::get
// throws on another alternative, so a new kind of event needs its own branch before that point.
void JsonUpdateReporter::runEvent(const updator::UpdateRunEvent &event)
{
    if (const auto *download = std::get_if<updator::DownloadStageEvent>(&event)) {
        printJson(Json{{"event", "download"},
                       {"stage", utf8(downloadStageName(download->stage))},
                       {"planned", download->plannedCount}});
        return;
    }
    if (const auto *prompt = std::get_if<updator::UserPromptEvent>(&event)) {
        printJson(Json{{"event", "prompt"}, {"message", utf8(prompt->message)}});
        return;
    }
    // The pause before the next module changes no module's stage.
    if (std::get<updator::DeviceProgressEvent>(event).pauseBeforeNext.count() > 0)
        return;
    const auto &devices = std::get<updator::DeviceProgressEvent>(event).devices;
    // The timeline gets the new stages before flash progress for them arrives, as its estimate
    // covers the whole run.
    m_timeline.devices(devices);
    Json list = Json::array();
    for (const updator::DeviceUpdateProgress &d : devices)
        list.push_back(Json{{"id", utf8(registry::projectIdName(d.deviceId))},
                            {"name", utf8(d.name)},
                            {"stage", utf8(updator::deviceStageLabel(d.stage))},
                            {"attempt", d.attempt}});
    printJson(Json{{"event", "progress"}, {"devices", list}});
    // A new stage or attempt starts its percent steps afresh.
    m_devices = devices;
    // Without this, a second attempt whose first report had the same stage and percentage as the
    // last one printed would be dropped as a repeat.
    m_lastStep = -1;
}

void JsonUpdateReporter::flashProgress(registry::HalvorineProjectIds deviceId, const flashing::FlashProgress &progress)
{
    // Progress for a module that was not in the last progress event prints nothing, as its attempt
    // is unknown. std::as_const keeps the loop from detaching the shared Qt list.
    for (const updator::DeviceUpdateProgress &device : std::as_const(m_devices)) {
        if (device.deviceId != deviceId)
            continue;
        // Fed before the repeat check, so the estimate also uses the reports that are not printed.
        m_timeline.flashProgress(deviceId, progress);
        const int percent = updator::flashPercent(progress);
        // Stage and percentage are packed into one number: a stage of value 2 at 37 percent gives
        // 2037, and the next stage at 37 percent gives 3037. The same percentage in another stage
        // is therefore printed.
        const int step = int(progress.stage) * 1000 + percent;
        if (step == m_lastStep)
            return;
        m_lastStep = step;
        Json object{{"event", "flash"},
                    {"id", utf8(registry::projectIdName(deviceId))},
                    {"stage", utf8(updator::flashStageWord(progress.stage))},
                    {"percent", percent},
                    {"attempt", device.attempt}};
        if (m_timeline.known()) {
            const updator::RunEstimate estimate = m_timeline.estimate(updator::RunTimeline::Clock::now());
            object["overallPercent"] = estimate.percent;
            object["secondsLeft"] = estimate.left.count();
        }
        printJson(object);
        return;
    }
}

void JsonUpdateReporter::runWaits(std::chrono::milliseconds modulePause, std::chrono::milliseconds restart)
{
    // Prints nothing; the lengths only let the timeline count the waits still ahead.
    m_timeline.setWaits(modulePause, restart);
}

void JsonUpdateReporter::waitStarted(const services::PrescribedWait &wait)
{
    // Recorded before the estimate is taken below, so that the time left already accounts for this
    // wait.
    m_timeline.waitStarted(wait, updator::RunTimeline::Clock::now());
    Json object{{"event", "wait"},
                {"kind", utf8(waitKindName(wait.kind))},
                {"seconds", double(wait.length.count()) / 1000.0},
                {"message", utf8(waitText(wait))}};
    if (m_timeline.known()) {
        const updator::RunEstimate estimate = m_timeline.estimate(updator::RunTimeline::Clock::now());
        object["overallPercent"] = estimate.percent;
        object["secondsLeft"] = estimate.left.count();
    }
    printJson(object);
}

void JsonUpdateReporter::downloadProgress(const QString &fileName, const releases::TransferProgress &progress)
{
    // The rule remembers what it last let through, so a new file has to start afresh or its first
    // steps could be held back.
    if (fileName != m_downloadFile) {
        m_downloadFile = fileName;
        m_downloadRule.reset();
    }
    std::optional<int> percent;
    // With no total, or a total of zero, the percentage stays empty, which also avoids a division
    // by zero. Multiplying first keeps the integer result useful: 512 of 2048 bytes gives 25,
    // where dividing first would give 0.
    if (progress.total && *progress.total > 0)
        percent = int(progress.received * 100 / *progress.total);
    // One object per tenth of the file, as a piped display prints them.
    if (!m_downloadRule.take(0, percent))
        return;
    // The rate is the average over the elapsed time: 3000 bytes after 1500 milliseconds give 2000
    // per second. It is null while no time has passed, and the total is null when it is not known.
    printJson(Json{{"event", "downloadProgress"},
                   {"file", utf8(fileName)},
                   {"bytes", progress.received},
                   {"total", progress.total ? Json(*progress.total) : Json(nullptr)},
                   {"bytesPerSecond", progress.elapsed.count() > 0 ? Json(progress.received * 1000 / progress.elapsed.count())
                                                                   : Json(nullptr)}});
}

void JsonUpdateReporter::verifyFailure(const QString &line)
{
    printJson(Json{{"event", "verify"}, {"message", utf8(line)}});
}

void JsonUpdateReporter::moduleFailure(const updator::DeviceUpdateProgress &device)
{
    // UpdateJob::report() calls this for each module that did not end as done, so those with
    // neither a cause nor a recovery command are dropped here. One that has only a recovery
    // command is still printed, with a null cause.
    if (device.failureCause.isEmpty() && !device.recoveryCommand)
        return;
    printJson(Json{{"event", "moduleFailure"},
                   {"id", utf8(registry::projectIdName(device.deviceId))},
                   {"name", utf8(device.name)},
                   {"cause", device.failureCause.isEmpty() ? Json(nullptr) : Json(utf8(device.failureCause))},
                   {"disconnected", device.stage == updator::UpdatorDeviceStage::disconnected},
                   {"needsRecovery", device.recoveryCommand.has_value()},
                   {"recoveryCommand", device.recoveryCommand ? Json(utf8(*device.recoveryCommand)) : Json(nullptr)}});
}

void JsonUpdateReporter::summary(int done, int failed, int aborted, int notReadBack, int exitCode, int disconnected)
{
    // The counts are given both as numbers and as the sentence built from them, so a script need
    // not parse the message.
    printJson(Json{{"event", "summary"},
                   {"succeeded", done},
                   {"failed", failed},
                   {"aborted", aborted},
                   {"notReadBack", notReadBack},
                   {"disconnected", disconnected},
                   {"exitCode", exitCode},
                   {"message", utf8(updator::runCountsLine(done, failed, aborted, notReadBack, disconnected))}});
}

void JsonUpdateReporter::interrupted(const QString &line)
{
    // An event of its own and not an error, so nothing goes to standard error.
    printJson(Json{{"event", "interrupt"}, {"message", utf8(line)}});
}

} // namespace hv::cli
