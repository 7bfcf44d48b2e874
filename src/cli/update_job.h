#pragma once

#include "cli/command_step.h"
#include "cli/exit_code.h"
#include "cli/update_reporter.h"
#include "registry/product_registration.h"
#include "releases/package_manifest.h"
#include "sapi/product_grouping.h"
#include "services/logger.h"
#include "updator/device_row.h"
#include "updator/update_planning.h"
#include "updator/update_run_event.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace hv::releases {
class S3ReleaseRepository;
}
namespace hv::updator {
class ProductUpdator;
}

namespace hv::cli {

class SharedDownloads;
class StdinLineReader;

// What the user asked of an update: the same for every product it runs on.
struct UpdateRequest {
    std::optional<QString> release;  // package key; none: the latest release
    std::optional<QString> patchId;
    bool advanced = false;
    QList<registry::HalvorineProjectIds> targets; // advanced mode: the modules named, in that order
    bool dryRun = false;
    bool assumeYes = false;
};

// "interrupted; nothing was flashed.": a Ctrl-C before the run ended the command.
inline const QString kInterruptedBeforeTheRun = QStringLiteral("interrupted; nothing was flashed.");
// Asked to confirm with no one to answer.
inline const QString kConfirmationNeedsATerminal =
    QStringLiteral("confirmation needed; standard input is not a terminal. Use --yes to update without asking.");

// One product's update after the scan, step by step: connect, choose the release, plan, confirm,
// download and flash, refresh, report. The job is the run's whole context (the product and its
// ports, the updator, the release, the plan, the reporter); nothing of the run is kept elsewhere,
// so several jobs can run side by side on one event loop, each with its own reporter.
class UpdateJob {
public:
    // `reporter` and `input` outlive the job.
    UpdateJob(sapi::ProductCandidate candidate, UpdateRequest request, UpdateReporter &reporter, StdinLineReader &input);
    ~UpdateJob();
    UpdateJob(const UpdateJob &) = delete;
    UpdateJob &operator=(const UpdateJob &) = delete;

    // Every step in turn; the exit code of the step that ended the job, or of the report.
    QCoro::Task<ExitCode> run();

    // Ctrl-C: before the run the job ends at its next step; during the run the run is aborted
    // (the running flash is cancelled the safe way, a waiting prompt is answered); the restart
    // after the run is not cut short, and the user is told so once.
    void interrupt();
    // What an interrupt now makes the job do, in the words that follow "Stopping: ".
    QString stoppingText() const;
    // Names this product in the job's and its updator's log lines (a bench runs several at once).
    void setLogLabel(const QString &label) { m_logLabel = label; }
    // Files that other jobs fetch at the same time are fetched once (a bench).
    void shareDownloads(SharedDownloads *downloads) { m_sharedDownloads = downloads; }

    QCoro::Task<Step<>> connect();
    QCoro::Task<Step<>> chooseRelease();
    Step<> plan();
    QCoro::Task<Step<>> confirm();
    QCoro::Task<Step<>> downloadAndFlash();
    QCoro::Task<> refresh();
    ExitCode report();

private:
    services::LabelledLogger log() const;
    Step<> stopIfInterrupted() const;
    // The rows the user's request takes, refused as the desktop refuses them.
    Step<updator::DeviceRows> rowsToUpdate();
    void followRun();
    QCoro::Task<> answerPrompt();
    QString runFailureText(const std::exception &e) const;

    // The product and its ports.
    sapi::ProductCandidate m_candidate;
    const registry::ProductRegistration &m_registration;
    UpdateRequest m_request;
    UpdateReporter &m_reporter;
    StdinLineReader &m_input;
    std::shared_ptr<releases::S3ReleaseRepository> m_repository;
    std::unique_ptr<updator::ProductUpdator> m_updator;
    // The release.
    releases::PackageManifest m_manifest;
    QString m_packageKey;
    // The plan.
    updator::UpdatePlan m_plan;
    // The run.
    QString m_downloading; // the file whose download was started last
    bool m_downloadsDone = false;
    QList<updator::DeviceUpdateProgress> m_finalState;
    std::shared_ptr<bool> m_promptPending = std::make_shared<bool>(false);
    // The answer to the last prompt: looked at once the run has ended, so that its failure is told.
    std::optional<QCoro::Task<>> m_promptAnswer;
    QPointer<updator::ProductUpdator> m_running;
    bool m_restarting = false;
    std::optional<QString> m_readBackFailure;
    bool m_interrupted = false;
    QString m_logLabel;
    SharedDownloads *m_sharedDownloads = nullptr;
};

} // namespace hv::cli
