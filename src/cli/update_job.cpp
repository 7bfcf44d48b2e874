/*
 * Carries one product from connection to final exit code as a chain of coroutine steps, each of
 * which either lets run() go on or ends the job with a code. connect() creates the updator that
 * the later steps dereference, chooseRelease() fills the manifest that plan() reads, and
 * downloadAndFlash() carries out the plan that confirm() asked about. Updator events feed
 * m_finalState and m_downloadsDone, which the failure text, the interrupt text and report() rely
 * on. An interrupt sets a flag that the steps check between their waits, and it also aborts a run
 * under way. The steps therefore have to run in the order run() gives them.
 */
#include "cli/update_job.h"

#include "cli/command_texts.h"
#include "cli/shared_downloads.h"
#include "cli/stdin_line_reader.h"
#include "releases/http_getter.h"
#include "releases/release_errors.h"
#include "releases/release_failure_cause.h"
#include "releases/release_lists.h"
#include "releases/s3_release_repository.h"
#include "services/logger_names.h"
#include "services/settings.h"
#include "services/unsafe_section.h"
#include "updator/product_updator.h"
#include "updator/update_messages.h"
#include "updator/update_selection.h"

namespace hv::cli {

namespace {

using registry::HalvorineProjectIds;
using updator::DeviceRows;


// Why the command line refuses to install `release` when it was named with --release, or
// nothing: the desktop offers patch releases only once their patch ID was entered, and internal
// and draft releases only in internal mode. The same holds here.
std::optional<QString> refusalOf(const releases::ReleaseEntry &release, const std::optional<QString> &patchId, bool internalMode)
{
    // Internal mode lifts the checks below, the patch ID included.
    if (internalMode)
        return std::nullopt;
    const QString key = release.packageKey;
    // Tested before the published state, so an internal release gets this refusal whether it is
    // live or not.
    if (release.channel == releases::ReleaseChannel::internal)
        return QStringLiteral("release \"%1\" is an internal release; it is installed only in internal mode.").arg(key);
    if (release.channel == releases::ReleaseChannel::patch) {
        // A patch release is judged by its ID alone and returns before the draft check below. The
        // ID is compared with the release's name, not its package key, ignoring case and the
        // blanks around what was typed: " ab-12 " unlocks a release named "AB-12".
        if (!patchId)
            return QStringLiteral("release \"%1\" is a patch release; give the patch ID customer support issued with --patch-id.").arg(key);
        if (patchId->trimmed().toLower() != release.name.toLower())
            return QStringLiteral("the patch ID given with --patch-id does not unlock release \"%1\".").arg(key);
        return std::nullopt;
    }
    // Reached by the channels not handled above, such as beta: once live, they need nothing more
    // than to be named.
    if (!release.live)
        return QStringLiteral("release \"%1\" is a draft (not published); it is installed only in internal mode.").arg(key);
    return std::nullopt;
}

} // namespace

// The registration is looked up from m_candidate and not from the parameter, which has been moved
// from by then. This depends on m_candidate being declared before m_registration in the class,
// because members are initialised in declaration order.
UpdateJob::UpdateJob(sapi::ProductCandidate candidate, UpdateRequest request, UpdateReporter &reporter, StdinLineReader &input)
    : m_candidate(std::move(candidate)), m_registration(registry::productRegistrationFor(m_candidate.product)),
      m_request(std::move(request)), m_reporter(reporter), m_input(input),
      m_repository(std::make_shared<releases::S3ReleaseRepository>())
{
}

// Defined here because the header only forward-declares ProductUpdator, and destroying the
// unique_ptr to it needs the complete type.
UpdateJob::~UpdateJob() = default;

// Built anew at each call, so a label set after construction still shows in the lines logged from
// then on.
services::LabelledLogger UpdateJob::log() const { return {services::logger(services::LoggerName::cli), m_logLabel}; }

// An ended step is not always a failed one: a dry run or a product that is already up to date ends
// the job with the success code. A run that throws ends it too, without restart or report, whereas
// modules that failed within a finished run still go through both.
QCoro::Task<ExitCode> UpdateJob::run()
{
    if (const Step<> connected = co_await connect(); connected.ended())
        co_return connected.exitCode();
    if (const Step<> chosen = co_await chooseRelease(); chosen.ended())
        co_return chosen.exitCode();
    if (const Step<> planned = plan(); planned.ended())
        co_return planned.exitCode();
    if (const Step<> confirmed = co_await confirm(); confirmed.ended())
        co_return confirmed.exitCode();
    if (const Step<> flashed = co_await downloadAndFlash(); flashed.ended())
        co_return flashed.exitCode();
    // A product that went away (or whose port another device took) is not restarted: the restart
    // would reach whatever holds its ports now.
    if (!m_updator->disconnection())
        co_await refresh();
    co_return report();
}

void UpdateJob::interrupt()
{
    // Set before the transfers are stopped, so that the failure this provokes is recognised as an
    // interrupt by chooseRelease() and downloadAndFlash() and not told as a download error.
    m_interrupted = true;
    // A transfer under way ends now; the run then stops the safe way.
    releases::HttpGetter::stopAll();
    // m_running is set only while downloadAndFlash() waits for the run. Before that the flag alone
    // ends the job, and during the restart there is nothing here to abort.
    if (m_running)
        m_running->abort(); // also answers a waiting prompt
}

QString UpdateJob::stoppingText() const
{
    // The cases go from the most specific state to the least. m_running is already null during the
    // restart, so without this first test the last line would claim that nothing will be flashed
    // after modules were written.
    if (m_restarting)
        return QStringLiteral("the restart under way is finished so the product comes back on, and the versions are "
                              "read back");
    if (m_running && !m_downloadsDone)
        return QStringLiteral("the download under way is ended; nothing will be flashed");
    if (m_running && services::UnsafeSection::isOpen())
        return QStringLiteral("no further module is started after the one being written, then the product is "
                              "restarted and its versions read back");
    if (m_running)
        return QStringLiteral("the module being written is told to abort and its port is closed; no further module "
                              "is started, then the product is restarted and its versions read back");
    return QStringLiteral("nothing will be flashed");
}

// Gives an empty step when there was no interrupt, so a step can return it directly as its last
// statement. The interrupt is reported as flashFailed although nothing was written, which keeps it
// apart from success.
Step<> UpdateJob::stopIfInterrupted() const
{
    if (!m_interrupted)
        return {};
    m_reporter.error(kInterruptedBeforeTheRun);
    return Ended{ExitCode::flashFailed};
}

QCoro::Task<Step<>> UpdateJob::connect()
{
    updator::ProductUpdatorServices environment;
    environment.notifications = &m_reporter;
    // The updator calls this for each file it needs. The file name is remembered first, so that
    // runFailureText() can tell which module a failed download belonged to.
    environment.download = [this](releases::ManifestEntry entry, QString packageKey, registry::HalvorineProduct p) {
        m_downloading = entry.fileName;
        // The reporter lives longer than the job, and so longer than every transfer of its run.
        releases::TransferProgressSink progress = [reporter = &m_reporter, file = entry.fileName](const releases::TransferProgress &item) {
            reporter->downloadProgress(file, item);
        };
        if (!m_sharedDownloads)
            return m_repository->download(entry.fileHash, entry.fileName, std::move(packageKey), p, std::move(progress));
        // Two requests count as the same file only if product, package, name and hash all agree:
        // product "p", package "k1", file "a.bin" and hash "ff" give "p/k1/a.bin/ff". The function
        // passed along holds its own copies and a share of the repository, not the job, so it does
        // not depend on this job's members.
        const QString key = QStringList{m_registration.key, packageKey, entry.fileName, entry.fileHash}.join(QLatin1Char('/'));
        return m_sharedDownloads->fetch(key, [repository = m_repository, entry, packageKey, p, progress] {
            return repository->download(entry.fileHash, entry.fileName, packageKey, p, progress);
        });
    };
    try {
        m_updator = std::make_unique<updator::ProductUpdator>(m_candidate.product, m_candidate.results, environment);
        // The label is handed over once, here, so setLogLabel() has to be called before connect()
        // for the updator to log under it.
        m_updator->setLogLabel(m_logLabel);
        m_reporter.info(QStringLiteral("Connecting to %1 on %2...").arg(m_registration.displayName, m_updator->primaryPort()),
                        QStringLiteral("connect"));
        co_await m_updator->connectToProduct();
    } catch (const std::exception &e) {
        log().warning(updator::kConnectErrorLog.arg(services::errorText(e)));
        m_reporter.error(updator::kConnectFailed);
        co_return Ended{ExitCode::deviceUnreachable};
    }
    // An interrupt while connecting takes effect only at this point, since m_running is not yet
    // set and interrupt() has no run to abort.
    co_return stopIfInterrupted();
}

QCoro::Task<Step<>> UpdateJob::chooseRelease()
{
    try {
        const releases::ReleasesFile file = co_await m_repository->fetchReleases(m_candidate.product);
        std::optional<releases::ReleaseEntry> release;
        if (m_request.release) {
            // The whole list is walked without stopping at the first match, so if two entries had
            // the same package key the later one would be taken.
            for (const releases::ReleaseEntry &entry : file.releases)
                if (entry.packageKey == *m_request.release)
                    release = entry;
            if (!release) {
                m_reporter.error(QStringLiteral("no release \"%1\" for %2.").arg(*m_request.release, m_registration.displayName));
                co_return Ended{ExitCode::firmwareData};
            }
            // Only a release the user named is checked here. A key that is not in the list ends
            // with firmwareData, while one that exists but may not be installed ends with usage.
            if (const auto refusal = refusalOf(*release, m_request.patchId, services::Settings::storedInternalMode())) {
                log().warning(QStringLiteral("Release refused: %1").arg(*refusal));
                m_reporter.error(*refusal);
                co_return Ended{ExitCode::usage};
            }
        } else {
            if (file.releases.isEmpty()) {
                m_reporter.error(QStringLiteral("no release published for %1.").arg(m_registration.displayName));
                co_return Ended{ExitCode::firmwareData};
            }
            // Unnamed, only a live release of the release channel: a later draft, a beta, a patch
            // or an internal release is installed only when named, and checked as named.
            release = releases::releaseLists::installableDefault(file.releases);
            if (!release) {
                m_reporter.error(QStringLiteral("no published release of %1 is installed without naming it (the list holds only "
                                                "drafts, beta, patch or internal releases); name one with --release KEY "
                                                "(a patch release also needs --patch-id).")
                                     .arg(m_registration.displayName));
                co_return Ended{ExitCode::usage};
            }
        }
        m_packageKey = release->packageKey;
        m_manifest = co_await m_repository->fetchManifest(m_candidate.product, m_packageKey);
        m_reporter.info(QStringLiteral("Release: %1 (%2)").arg(release->name.isEmpty() ? release->version : release->name, m_packageKey),
                        QStringLiteral("release"));
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Could not load the release: %1").arg(services::errorText(e)));
        // Stopping the transfers makes the fetch throw. The flag tells that case from a real
        // failure, so the user reads that the command was interrupted and not that the release
        // could not be loaded.
        if (m_interrupted)
            co_return stopIfInterrupted();
        // The cause in plain words (a refused signature in its own), as a failed download says it.
        m_reporter.error(QStringLiteral("could not load the release: %1").arg(releases::releaseFailureSentence(e)));
        co_return Ended{ExitCode::firmwareData};
    }
    // Gives the updator the manifest before its rows are shown or chosen from; rowsToUpdate()
    // later reads these same rows.
    m_updator->hydrate(m_manifest);
    m_reporter.moduleTable(QStringLiteral("Modules of %1:").arg(m_registration.displayName), m_updator->rows());
    co_return Step<>{};
}

// In advanced mode the named modules are taken as they are, and the check for a required module
// that is disconnected is passed over. Otherwise that check comes first, so that a missing module
// is not hidden behind the message that all is up to date.
Step<DeviceRows> UpdateJob::rowsToUpdate()
{
    const DeviceRows &rows = m_updator->rows();
    if (m_request.advanced) {
        const updator::NamedRows named = updator::rowsNamed(rows, m_request.targets);
        if (named.unknown) {
            m_reporter.error(QStringLiteral("%1 is not a module of %2.").arg(registry::projectIdName(*named.unknown), m_registration.displayName));
            return Ended{ExitCode::usage};
        }
        return named.rows;
    }
    if (const auto missing = updator::requiredDisconnected(rows)) {
        m_reporter.error(updator::requiredDisconnectedRefusal(*missing));
        return Ended{ExitCode::deviceUnreachable};
    }
    const DeviceRows chosen = updator::rowsToUpdate(rows, false, {});
    // Having nothing to update is a success: the job ends here without a plan, a question or a
    // restart.
    if (chosen.isEmpty()) {
        m_reporter.info(updator::allUpToDateText(), QStringLiteral("upToDate"));
        return Ended{ExitCode::success};
    }
    return chosen;
}

Step<> UpdateJob::plan()
{
    Step<DeviceRows> chosen = rowsToUpdate();
    if (chosen.ended())
        return Ended{chosen.exitCode()};
    m_plan = updator::planUpdates(chosen.value(), m_request.advanced, m_manifest, m_updator->terminals());
    m_reporter.plan(m_plan, m_request.dryRun);
    // Tested before the empty plan, so a dry run in which every module is skipped still ends with
    // success, while a real run with the same plan ends with firmwareData.
    if (m_request.dryRun)
        return Ended{ExitCode::success};
    if (m_plan.planned.isEmpty()) {
        m_reporter.error(QStringLiteral("nothing can be updated (see the skipped modules above)."));
        return Ended{ExitCode::firmwareData};
    }
    return {};
}

QCoro::Task<Step<>> UpdateJob::confirm()
{
    if (!m_request.assumeYes) {
        // Checked before the question is printed, so that piped input is never read as an answer;
        // a script has to set assumeYes instead.
        if (!StdinLineReader::isTerminal()) {
            m_reporter.error(kConfirmationNeedsATerminal);
            co_return Ended{ExitCode::usage};
        }
        m_reporter.question(QStringLiteral("Update %1 module(s)? [y/N] ").arg(m_plan.planned.size()));
        const std::optional<QString> answer = co_await m_input.readLine();
        // Looked at before the answer, because a Ctrl-C at the question would otherwise be told as
        // a plain cancellation.
        if (Step<> stop = stopIfInterrupted(); stop.ended())
            co_return stop;
        // The end of input, an empty line and a line that does not start with "y" all cancel.
        // Blanks and case do not matter, so " Yes" goes on.
        if (!answer || !answer->trimmed().toLower().startsWith(QLatin1Char('y'))) {
            m_reporter.info(kUpdateCancelled, QStringLiteral("cancelled"));
            co_return Ended{ExitCode::flashFailed};
        }
    }
    co_return stopIfInterrupted();
}

// Has to be called before the run starts, or its first events would be missed. The updator is the
// context object of each connection, so the connections end with it, and the job that the lambdas
// point to owns the updator.
void UpdateJob::followRun()
{
    updator::ProductUpdator *updator = m_updator.get();
    QObject::connect(updator, &updator::ProductUpdator::runEvent, updator, [this](const updator::UpdateRunEvent &event) {
        m_reporter.runEvent(event);
        if (const auto *progress = std::get_if<updator::DeviceProgressEvent>(&event))
            m_finalState = progress->devices;
        if (const auto *download = std::get_if<updator::DownloadStageEvent>(&event))
            m_downloadsDone = download->stage == updator::UpdatorDownloadStage::complete;
        if (std::holds_alternative<updator::UserPromptEvent>(event)) {
            *m_promptPending = true;
            // The task is kept in a member because a signal handler cannot wait for it;
            // downloadAndFlash() collects its result. The pending flag is raised first because the
            // task checks it as soon as it has a line.
            m_promptAnswer.emplace(answerPrompt());
        }
    });
    QObject::connect(updator, &updator::ProductUpdator::flashProgress, updator,
                     [this](HalvorineProjectIds id, flashing::FlashProgress progress) { m_reporter.flashProgress(id, progress); });
    // The pauses, the waits inside a flash and the restart's waits after the run, with the
    // lengths of those still ahead for the estimate of the time left.
    m_reporter.runWaits(updator->modulePause(), updator->restartLength());
    QObject::connect(updator, &updator::ProductUpdator::waitStarted, updator,
                     [this](services::PrescribedWait wait) { m_reporter.waitStarted(wait); });
}

// The legacy-wheel prompt: Enter continues, the end of input aborts.
QCoro::Task<> UpdateJob::answerPrompt()
{
    // What is needed after the wait is copied into the coroutine first. The line may arrive when
    // the run is over or the updator is gone, and then neither may be touched through the job.
    const QPointer<updator::ProductUpdator> target = m_updator.get();
    const std::shared_ptr<bool> pending = m_promptPending;
    const auto line = co_await m_input.readLine();
    if (!target || !*pending)
        co_return;
    // At the end of input both calls are made, abort first, so that the go-ahead below reaches a
    // run that has already been told to stop.
    if (!line)
        target->abort();
    *pending = false;
    target->proceedAfterPrompt();
}

QString UpdateJob::runFailureText(const std::exception &e) const
{
    // Once the downloads are complete, or before one has started, the last file name says nothing
    // about the failure, so the error's own text is used.
    if (m_downloadsDone || m_downloading.isEmpty())
        return services::errorText(e);
    // Nothing was flashed: one plain line naming the module and the cause, no summary.
    QString module = m_downloading;
    // Turns the file name into the module's name as the plan has it; if no planned update uses
    // that file, the file name itself is shown.
    for (const updator::PlannedUpdate &p : m_plan.planned)
        if (p.entry.fileName == m_downloading) {
            module = p.name;
            break;
        }
    return QStringLiteral("could not download the firmware for %1: %2").arg(module, releases::releaseFailureSentence(e));
}

QCoro::Task<Step<>> UpdateJob::downloadAndFlash()
{
    followRun();
    // From here until the run returns or throws, interrupt() can abort it and stoppingText()
    // speaks of a run under way.
    m_running = m_updator.get();
    std::optional<QString> failure;
    try {
        // The plan the user saw and confirmed is the one carried out.
        co_await m_updator->run(m_plan, m_packageKey);
    } catch (const std::exception &e) {
        log().severe(updator::kRunErrorLog.arg(services::errorText(e)), services::errorText(e));
        failure = runFailureText(e);
    }
    m_running = nullptr;
    *m_promptPending = false;
    // An answer still waiting for its line has nothing left to answer; a finished one may have failed.
    if (m_promptAnswer && m_promptAnswer->isReady()) {
        // Awaited only when finished, since waiting for an open prompt would hold the job until
        // somebody typed another line. A failure of the run itself takes precedence over one of
        // the prompt.
        try {
            co_await std::move(*m_promptAnswer);
        } catch (const std::exception &e) {
            log().severe(updator::kRunErrorLog.arg(services::errorText(e)), services::errorText(e));
            if (!failure)
                failure = services::errorText(e);
        }
    }
    // A download ended by Ctrl-C: nothing was flashed, and the run stopped as asked.
    if (failure && m_interrupted && !m_downloadsDone)
        co_return stopIfInterrupted();
    if (failure) {
        m_reporter.error(*failure);
        co_return Ended{ExitCode::firmwareData};
    }
    // An interrupt during flashing that does not make the run throw also ends up here, so the
    // restart and the report still follow.
    co_return Step<>{};
}

// Hard refresh, so every module reports the version it now runs. Versions that could not be read
// back are never shown as if they had been.
QCoro::Task<> UpdateJob::refresh()
{
    m_restarting = true;
    try {
        m_reporter.info(QStringLiteral("Restarting the product to read back the versions..."), QStringLiteral("refresh"));
        co_await m_updator->hardRefresh();
    } catch (const std::exception &e) {
        // The failure is kept and not thrown on, so report() still runs, but with the versions
        // counted as not read back.
        m_readBackFailure = releases::errorMessage(e);
        log().warning(updator::kHardRefreshErrorLog.arg(services::errorText(e)));
    }
    m_restarting = false;
    if (!m_readBackFailure)
        m_reporter.moduleTable(QStringLiteral("Modules after the update:"), m_updator->rows());
    else
        m_reporter.error(QStringLiteral("the versions could not be read back after the restart (%1); the update is not verified.")
                             .arg(*m_readBackFailure));
}

// Every module the run marked done must report the release's version.
ExitCode UpdateJob::report()
{
    const std::optional<QString> disconnection = m_updator->disconnection();
    if (disconnection)
        m_reporter.error(*disconnection);
    // The rows count as read back only if the restart succeeded and the product stayed connected;
    // otherwise they may still hold versions from before the update.
    const updator::ReadBackCheck check =
        updator::checkReadBack(m_finalState, m_updator->rows(), !m_readBackFailure && !disconnection);
    for (const updator::ModuleReadBack &module : check.modules) {
        if (module.device.stage == updator::UpdatorDeviceStage::disconnected) {
            // Works on a copy, so that the reason for the lost connection can be filled in as the
            // module's cause without changing the check's result.
            updator::DeviceUpdateProgress device = module.device;
            device.failureCause = *disconnection;
            m_reporter.moduleFailure(device);
        } else if (module.device.stage != updator::UpdatorDeviceStage::done) {
            m_reporter.moduleFailure(module.device);
        }
        if (!module.message.isEmpty())
            m_reporter.verifyFailure(module.message);
    }
    // The check is measured against the number of planned modules, and one code serves both the
    // summary and the return value, so the two cannot disagree.
    const ExitCode code = check.allGood(m_plan.planned.size()) ? ExitCode::success : ExitCode::flashFailed;
    m_reporter.summary(check.done, check.failed, check.aborted, check.notReadBack, exitStatus(code), check.disconnected);
    return code;
}

} // namespace hv::cli
