#pragma once

#include "flashing/flash_progress.h"
#include "registry/project_ids.h"
#include "releases/http_getter.h"
#include "services/prescribed_wait.h"
#include "services/notification_sink.h"
#include "updator/device_row.h"
#include "updator/update_planning.h"
#include "updator/update_run_event.h"

#include <QString>

#include <memory>

namespace hv::cli {

// What one update run tells the user, step by step. A run has its own reporter: plain lines with a
// live progress line per module (TextUpdateReporter), or one JSON object per line, an "event" key
// naming each, for scripts and CI (JsonUpdateReporter).
class UpdateReporter : public services::NotificationSink {
public:
    ~UpdateReporter() override = default;

    // The updator's notifications are the run's warnings.
    void postError(const QString &message) override { warning(message); }
    void postWarning(const QString &message) override { warning(message); }

    // A step's line; `event` names it in JSON ("scan", "connect", "release", "upToDate", ...).
    virtual void info(const QString &line, const QString &event = QStringLiteral("info")) = 0;
    virtual void warning(const QString &line) = 0;
    virtual void error(const QString &line) = 0;
    virtual void moduleTable(const QString &title, const updator::DeviceRows &rows) = 0;
    virtual void plan(const updator::UpdatePlan &plan, bool dryRun) = 0;
    // The question before the run, without a line break: the answer is typed after it.
    virtual void question(const QString &text) = 0;
    virtual void runEvent(const updator::UpdateRunEvent &event) = 0;
    virtual void flashProgress(registry::HalvorineProjectIds deviceId, const flashing::FlashProgress &progress) = 0;
    // The run's prescribed waits besides its modules (the pause before each module after the
    // first, the restart after the run), told before the run starts: the estimate of the time left.
    virtual void runWaits(std::chrono::milliseconds modulePause, std::chrono::milliseconds restart) = 0;
    // A prescribed wait has started (between modules or attempts, in a flash, in the restart).
    virtual void waitStarted(const services::PrescribedWait &wait) = 0;
    // How far the download of a firmware file has got.
    virtual void downloadProgress(const QString &fileName, const releases::TransferProgress &progress) = 0;
    // A module whose version after the restart is not the release's, or could not be read.
    virtual void verifyFailure(const QString &line) = 0;
    // A module the run did not update: why (its last cause) and, when it was left without working
    // firmware, that it needs recovery and the command line that does it.
    virtual void moduleFailure(const updator::DeviceUpdateProgress &device) = 0;
    // "{done} succeeded, {failed} failed, {aborted} aborted." and, when the restart left modules
    // unverified, ", {n} not read back", when the product was disconnected, ", {n} not updated
    // (disconnected)" before the full stop.
    virtual void summary(int done, int failed, int aborted, int notReadBack, int exitCode, int disconnected = 0) = 0;
    // The acknowledgement of a Ctrl-C: what the tool does about it. The interrupt watcher has
    // printed it on standard error; a JSON stream carries it as an event too.
    virtual void interrupted(const QString &line) = 0;
};

// A new reporter for one run: JSON objects when `json`, else lines.
std::unique_ptr<UpdateReporter> makeUpdateReporter(bool json);

} // namespace hv::cli
