// The update command: a whole-product update from the command line, for rental fleets and
// service benches. Scan, connect, load the release, plan, download, flash module by module,
// hard refresh and check that every flashed module now reports the release's version.
#include "cli/commands.h"

#include "cli/command_arguments.h"
#include "cli/command_options.h"
#include "cli/console.h"
#include "cli/exit_code.h"
#include "cli/interrupt_watcher.h"
#include "cli/stdin_line_reader.h"
#include "cli/update_console.h"
#include "services/notification_sink.h"
#include "releases/release_errors.h"
#include "releases/release_lists.h"
#include "releases/s3_release_repository.h"
#include "services/settings.h"
#include "sapi/com_scanner.h"
#include "sapi/product_grouping.h"
#include "services/logger_names.h"
#include "updator/product_updator.h"

#include <QMap>
#include <QPointer>

#include <memory>

namespace hv::cli {

namespace {

using registry::HalvorineProjectIds;
using updator::DeviceRow;
using updator::DeviceRows;
using updator::DeviceStatus;
using updator::UpdatorDeviceStage;

const services::Logger &log() { return services::logger(services::LoggerName::cli); }

// The updator's notifications as console warnings.
class ConsoleNotifications : public services::NotificationSink {
public:
    explicit ConsoleNotifications(UpdateConsole *console) : m_console(console) {}
    void postError(const QString &message) override { m_console->warning(message); }
    void postWarning(const QString &message) override { m_console->warning(message); }

private:
    UpdateConsole *m_console;
};

void printHelp(const CommandOptions &options)
{
    printOut(QStringLiteral("Usage: halvorine_update_tool.exe update [options]"));
    printOut(QString());
    printOut(QStringLiteral("Updates every module of a connected product to a release, then checks the versions."));
    printOut(QString());
    printOut(options.listing());
}

// A project id by number ("25") or name ("VLT_GCU_ID").
std::optional<HalvorineProjectIds> parseTarget(const QString &text)
{
    bool number = false;
    const int n = text.toInt(&number);
    for (HalvorineProjectIds id : registry::allProjectIds()) {
        if (id == HalvorineProjectIds::INVALID_PROJECT)
            continue;
        if ((number && registry::projectIdNumber(id) == n) || registry::projectIdName(id) == text.trimmed().toUpper())
            return id;
    }
    return std::nullopt;
}

// Why the command line refuses to install `release` when it was named with --release, or
// nothing: the desktop offers patch releases only once their patch ID was entered, and internal
// and draft releases only in internal mode. The same holds here.
std::optional<QString> refusalOf(const releases::ReleaseEntry &release, const std::optional<QString> &patchId, bool internalMode)
{
    if (internalMode)
        return std::nullopt;
    const QString key = release.packageKey;
    if (release.channel == releases::ReleaseChannel::internal)
        return QStringLiteral("release \"%1\" is an internal release; it is installed only in internal mode.").arg(key);
    if (release.channel == releases::ReleaseChannel::patch) {
        if (!patchId)
            return QStringLiteral("release \"%1\" is a patch release; give the patch ID customer support issued with --patch-id.").arg(key);
        if (patchId->trimmed().toLower() != release.name.toLower())
            return QStringLiteral("the patch ID given with --patch-id does not unlock release \"%1\".").arg(key);
        return std::nullopt;
    }
    if (!release.live)
        return QStringLiteral("release \"%1\" is a draft (not published); it is installed only in internal mode.").arg(key);
    return std::nullopt;
}

struct Outcome {
    int done = 0;
    int failed = 0;
    int aborted = 0;
    int notReadBack = 0;
};

// An error's message without the class name a typed error's text begins with.
QString causeText(const std::exception &e)
{
    const QString text = services::errorText(e);
    const auto *error = dynamic_cast<const hv::Error *>(&e);
    if (error && !error->isPlain()) {
        const qsizetype colon = text.indexOf(QStringLiteral(": "));
        if (colon > 0)
            return text.mid(colon + 2);
    }
    return text;
}

// Why a firmware file could not be had, in plain words: the server's answer, or the cause the
// download ended with (a refused connection, a stall or deadline naming its limit, a digest mismatch).
QString downloadCause(const std::exception &e)
{
    if (const auto *http = dynamic_cast<const releases::ReleaseHttpError *>(&e)) {
        static const QMap<int, QString> reasons{
            {400, QStringLiteral("bad request")},          {401, QStringLiteral("unauthorized")},
            {403, QStringLiteral("forbidden")},            {404, QStringLiteral("not found")},
            {408, QStringLiteral("request timeout")},      {410, QStringLiteral("gone")},
            {429, QStringLiteral("too many requests")},    {500, QStringLiteral("internal server error")},
            {502, QStringLiteral("bad gateway")},          {503, QStringLiteral("service unavailable")},
            {504, QStringLiteral("gateway timeout")},
        };
        const QString reason = reasons.value(http->status());
        return reason.isEmpty() ? QStringLiteral("the server answered %1").arg(http->status())
                                : QStringLiteral("the server answered %1 (%2)").arg(http->status()).arg(reason);
    }
    QString cause = causeText(e);
    // A sentence's capital goes after the colon ("No progress for ..." -> "no progress for ..."),
    // an abbreviation's stays ("HTTP ...").
    if (cause.size() > 1 && cause[0].isUpper() && cause[1].isLower())
        cause[0] = cause[0].toLower();
    return cause;
}

} // namespace

QCoro::Task<ExitCode> runUpdate(QStringList args)
{
    CommandOptions options(QStringLiteral("update"));
    options.addValue(QStringLiteral("product"), QChar(), QStringLiteral("Product key (default: the single complete product found)."));
    options.addValue(QStringLiteral("release"), QChar(), QStringLiteral("Package key of the release (default: the latest release)."));
    options.addValue(QStringLiteral("patch-id"), QChar(), QStringLiteral("Patch ID from customer support: unlocks the patch release named with --release."));
    options.addFlag(QStringLiteral("advanced"), QChar(), QStringLiteral("Update the modules named with --target, whatever their status."));
    options.addValues(QStringLiteral("target"), QLatin1Char('t'), QStringLiteral("Module to update in advanced mode: a project id number or name; repeatable."));
    options.addFlag(QStringLiteral("yes"), QLatin1Char('y'), QStringLiteral("Do not ask for confirmation."));
    options.addFlag(QStringLiteral("dry-run"), QChar(), QStringLiteral("Show the plan and flash nothing."));
    options.addFlag(QStringLiteral("json"), QChar(), QStringLiteral("One JSON object per line for every event on standard output; log lines (-v) go to standard error."));
    options.addFlag(QStringLiteral("help"), QLatin1Char('h'), QStringLiteral("Show help for this command."));
    if (const auto ended = parseCommandArguments(options, args, [&] { printHelp(options); }))
        co_return *ended;
    UpdateConsole console(options.isSet(QStringLiteral("json")));
    const bool advanced = options.isSet(QStringLiteral("advanced"));
    const bool dryRun = options.isSet(QStringLiteral("dry-run"));
    const bool assumeYes = options.isSet(QStringLiteral("yes"));
    QList<HalvorineProjectIds> targets;
    for (const QString &text : options.values(QStringLiteral("target"))) {
        const auto id = parseTarget(text);
        if (!id) {
            console.error(QStringLiteral("unknown target \"%1\". Use a project id number or name (see --help of the tool).").arg(text));
            co_return ExitCode::usage;
        }
        targets.append(*id);
    }
    if (advanced != !targets.isEmpty()) {
        console.error(advanced ? QStringLiteral("--advanced needs at least one --target.")
                               : QStringLiteral("--target needs --advanced."));
        co_return ExitCode::usage;
    }
    std::optional<registry::HalvorineProduct> wanted;
    if (const auto key = options.value(QStringLiteral("product"))) {
        wanted = registry::productForKey(*key);
        if (!wanted) {
            console.error(QStringLiteral("unknown product \"%1\".").arg(*key));
            co_return ExitCode::usage;
        }
    }

    // Ctrl-C before the run starts ends the command at the next step; during the run it aborts
    // the run (the running flash is cancelled the safe way). The scan and the restart after the
    // run are not cut short; the user is told once what happens instead.
    enum class Phase { other, scanning, restarting };
    Phase phase = Phase::other;
    bool acknowledged = false;
    InterruptWatcher interrupts;
    bool interrupted = false;
    QPointer<updator::ProductUpdator> running;
    StdinLineReader input;
    bool promptPending = false;
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &interrupts, [&] {
        interrupted = true;
        log().info(QStringLiteral("Interrupted; aborting the update"));
        input.interrupt();
        if (phase != Phase::other && !acknowledged) {
            acknowledged = true;
            console.interrupted(phase == Phase::scanning
                                    ? QStringLiteral("Interrupted: stopping once the port scan under way has ended; "
                                                     "nothing will be flashed.")
                                    : QStringLiteral("Interrupted: finishing the restart under way so the product comes "
                                                     "back on, then reading back the versions before stopping."));
        }
        if (running) {
            running->abort();
            if (promptPending)
                running->proceedAfterPrompt();
        }
    });
    const auto stopIfInterrupted = [&]() -> std::optional<ExitCode> {
        if (!interrupted)
            return std::nullopt;
        console.error(QStringLiteral("interrupted; nothing was flashed."));
        return ExitCode::flashFailed;
    };

    // Scan and group.
    console.info(QStringLiteral("Scanning COM ports..."), QStringLiteral("scan"));
    phase = Phase::scanning;
    const QList<sapi::ScanResult> results = co_await sapi::scanAllPorts();
    phase = Phase::other;
    if (auto code = stopIfInterrupted())
        co_return *code;
    QList<sapi::ProductCandidate> complete;
    try {
        for (const sapi::ProductCandidate &candidate : sapi::groupIntoProducts(results))
            if (candidate.isComplete() && (!wanted || candidate.product == *wanted))
                complete.append(candidate);
    } catch (const std::exception &e) {
        console.error(services::errorText(e));
        co_return ExitCode::deviceUnreachable;
    }
    if (complete.isEmpty()) {
        console.error(QStringLiteral("no complete product found."));
        co_return ExitCode::deviceUnreachable;
    }
    if (complete.size() > 1) {
        QStringList keys;
        for (const sapi::ProductCandidate &candidate : complete)
            keys << registry::productRegistrationFor(candidate.product).key;
        console.error(QStringLiteral("several products found (%1); choose one with --product.").arg(keys.join(QStringLiteral(", "))));
        co_return ExitCode::usage;
    }
    const registry::HalvorineProduct product = complete.first().product;
    const registry::ProductRegistration &registration = registry::productRegistrationFor(product);

    // Connect.
    ConsoleNotifications notifications(&console);
    updator::ProductUpdatorEnvironment environment;
    environment.notifications = &notifications;
    auto repository = std::make_shared<releases::S3ReleaseRepository>();
    // The file whose download was started last: a run that fails while downloading names its module.
    auto downloading = std::make_shared<QString>();
    environment.download = [repository, downloading](releases::ManifestEntry entry, QString packageKey,
                                                      registry::HalvorineProduct p) {
        *downloading = entry.fileName;
        return repository->download(entry.fileHash, entry.fileName, std::move(packageKey), p);
    };
    std::unique_ptr<updator::ProductUpdator> updator;
    try {
        updator = std::make_unique<updator::ProductUpdator>(product, complete.first().results, environment);
        console.info(QStringLiteral("Connecting to %1 on %2...").arg(registration.displayName, updator->primaryPort()),
                     QStringLiteral("connect"));
        co_await updator->connectToProduct();
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Error connecting to device: %1").arg(services::errorText(e)));
        console.error(QStringLiteral("Failed to connect to device."));
        co_return ExitCode::deviceUnreachable;
    }
    if (auto code = stopIfInterrupted())
        co_return *code;

    // Load the release and hydrate.
    releases::PackageManifest manifest;
    QString packageKey;
    try {
        const releases::ReleasesFile file = co_await repository->fetchReleases(product);
        std::optional<releases::ReleaseEntry> release;
        if (const auto named = options.value(QStringLiteral("release"))) {
            for (const releases::ReleaseEntry &entry : file.releases)
                if (entry.packageKey == *named)
                    release = entry;
            if (!release) {
                console.error(QStringLiteral("no release \"%1\" for %2.").arg(*named, registration.displayName));
                co_return ExitCode::firmwareData;
            }
            if (const auto refusal = refusalOf(*release, options.value(QStringLiteral("patch-id")),
                                               services::Settings::storedInternalMode())) {
                log().warning(QStringLiteral("Release refused: %1").arg(*refusal));
                console.error(*refusal);
                co_return ExitCode::usage;
            }
        } else {
            release = releases::releaseLists::defaultRelease(file.releases);
            if (!release) {
                console.error(QStringLiteral("no release published for %1.").arg(registration.displayName));
                co_return ExitCode::firmwareData;
            }
        }
        packageKey = release->packageKey;
        manifest = co_await repository->fetchManifest(product, packageKey);
        console.info(QStringLiteral("Release: %1 (%2)").arg(release->name.isEmpty() ? release->version : release->name, packageKey),
                     QStringLiteral("release"));
    } catch (const std::exception &e) {
        console.error(QStringLiteral("could not load the release: %1").arg(services::errorText(e)));
        co_return ExitCode::firmwareData;
    }
    updator->hydrate(manifest);
    console.moduleTable(QStringLiteral("Modules of %1:").arg(registration.displayName), updator->rows());

    // What to update, refused as the desktop refuses it.
    DeviceRows chosen;
    if (advanced) {
        for (HalvorineProjectIds id : targets) {
            const auto row = std::find_if(updator->rows().cbegin(), updator->rows().cend(),
                                          [id](const DeviceRow &r) { return r.deviceId == id; });
            if (row == updator->rows().cend()) {
                console.error(QStringLiteral("%1 is not a module of %2.").arg(registry::projectIdName(id), registration.displayName));
                co_return ExitCode::usage;
            }
            chosen.append(*row);
        }
    } else {
        for (const DeviceRow &row : updator->rows()) {
            if (row.required && row.status == DeviceStatus::disconnected) {
                console.error(QStringLiteral("Cannot update \u2014 a required device is disconnected (%1).").arg(row.target.name));
                co_return ExitCode::deviceUnreachable;
            }
            if (row.status == DeviceStatus::readyForUpdate)
                chosen.append(row);
        }
        if (chosen.isEmpty()) {
            console.info(QStringLiteral("All devices are up to date"), QStringLiteral("upToDate"));
            co_return ExitCode::success;
        }
    }
    const updator::UpdatePlan plan = updator::planUpdates(chosen, advanced, manifest, updator->terminals());
    console.plan(plan, dryRun);
    if (dryRun)
        co_return ExitCode::success;
    if (plan.planned.isEmpty()) {
        console.error(QStringLiteral("nothing can be updated (see the skipped modules above)."));
        co_return ExitCode::firmwareData;
    }

    // Confirm.
    if (!assumeYes) {
        if (!StdinLineReader::isTerminal()) {
            console.error(QStringLiteral("confirmation needed; standard input is not a terminal. Use --yes to update without asking."));
            co_return ExitCode::usage;
        }
        writeOut(QStringLiteral("Update %1 module(s)? [y/N] ").arg(plan.planned.size()));
        const std::optional<QString> answer = co_await input.readLine();
        if (auto code = stopIfInterrupted())
            co_return *code;
        if (!answer || !answer->trimmed().toLower().startsWith(QLatin1Char('y'))) {
            console.info(QStringLiteral("Update cancelled; nothing was flashed."), QStringLiteral("cancelled"));
            co_return ExitCode::flashFailed;
        }
    }
    if (auto code = stopIfInterrupted())
        co_return *code;

    // Run.
    QList<updator::DeviceUpdateProgress> finalState;
    QObject::connect(updator.get(), &updator::ProductUpdator::runEvent, updator.get(),
                     [&](const updator::UpdateRunEvent &event) {
                         console.runEvent(event);
                         if (const auto *progress = std::get_if<updator::DeviceProgressEvent>(&event))
                             finalState = progress->devices;
                         if (std::holds_alternative<updator::UserPromptEvent>(event))
                             promptPending = true;
                     });
    QObject::connect(updator.get(), &updator::ProductUpdator::flashProgress, updator.get(),
                     [&](HalvorineProjectIds id, flashing::FlashProgress progress) { console.flashProgress(id, progress); });
    // The legacy-wheel prompt: Enter continues, the end of input aborts.
    QObject::connect(updator.get(), &updator::ProductUpdator::runEvent, updator.get(),
                     [&, self = QPointer<updator::ProductUpdator>(updator.get())](const updator::UpdateRunEvent &event) {
                         if (!std::holds_alternative<updator::UserPromptEvent>(event))
                             return;
                         [](StdinLineReader *reader, QPointer<updator::ProductUpdator> target, bool *pending) -> QCoro::Task<> {
                             const auto line = co_await reader->readLine();
                             if (!target || !*pending)
                                 co_return;
                             if (!line)
                                 target->abort();
                             *pending = false;
                             target->proceedAfterPrompt();
                         }(&input, self, &promptPending);
                     });
    bool downloadsDone = false;
    QObject::connect(updator.get(), &updator::ProductUpdator::runEvent, updator.get(), [&](const updator::UpdateRunEvent &event) {
        if (const auto *download = std::get_if<updator::DownloadStageEvent>(&event))
            downloadsDone = download->stage == updator::UpdatorDownloadStage::complete;
    });
    running = updator.get();
    std::optional<QString> runError;
    try {
        co_await updator->run(chosen, advanced, manifest, packageKey);
    } catch (const std::exception &e) {
        log().severe(QStringLiteral("Error during update: %1").arg(services::errorText(e)), services::errorText(e));
        if (!downloadsDone && !downloading->isEmpty()) {
            // Nothing was flashed: one plain line naming the module and the cause, no summary.
            QString module = *downloading;
            for (const updator::PlannedUpdate &p : plan.planned)
                if (p.entry.fileName == *downloading) {
                    module = p.name;
                    break;
                }
            QString cause = downloadCause(e);
            if (!cause.endsWith(QLatin1Char('.')))
                cause += QLatin1Char('.');
            runError = QStringLiteral("could not download the firmware for %1: %2").arg(module, cause);
        } else {
            runError = services::errorText(e);
        }
    }
    running = nullptr;
    promptPending = false;
    if (runError) {
        console.error(*runError);
        co_return ExitCode::firmwareData;
    }

    // Hard refresh, then every module the run marked done must report the release's version.
    // Versions that could not be read back are never shown as if they had been.
    std::optional<QString> readBackFailure;
    phase = Phase::restarting;
    try {
        console.info(QStringLiteral("Restarting the product to read back the versions..."), QStringLiteral("refresh"));
        co_await updator->hardRefresh();
    } catch (const std::exception &e) {
        readBackFailure = causeText(e);
        log().warning(QStringLiteral("Error during hard refresh: %1").arg(services::errorText(e)));
    }
    phase = Phase::other;
    const bool refreshed = !readBackFailure;
    if (refreshed)
        console.moduleTable(QStringLiteral("Modules after the update:"), updator->rows());
    else
        console.error(QStringLiteral("the versions could not be read back after the restart (%1); the update is not verified.")
                          .arg(*readBackFailure));
    Outcome outcome;
    for (const updator::DeviceUpdateProgress &device : finalState) {
        if (device.stage != UpdatorDeviceStage::done)
            console.moduleFailure(device);
        if (device.stage == UpdatorDeviceStage::aborted) {
            ++outcome.aborted;
            continue;
        }
        if (device.stage != UpdatorDeviceStage::done) {
            ++outcome.failed;
            continue;
        }
        if (!refreshed) {
            console.verifyFailure(QStringLiteral("%1: flashed, not read back").arg(device.name));
            ++outcome.notReadBack;
            continue;
        }
        const auto row = std::find_if(updator->rows().cbegin(), updator->rows().cend(),
                                      [&](const DeviceRow &r) { return r.deviceId == device.deviceId; });
        const QString current = row != updator->rows().cend() && row->currentVersion ? *row->currentVersion : QStringLiteral("nothing");
        const QString available = row != updator->rows().cend() && row->availableVersion ? *row->availableVersion : QStringLiteral("-");
        if (row == updator->rows().cend() || !row->currentVersion || row->currentVersion != row->availableVersion) {
            console.verifyFailure(QStringLiteral("%1: reports %2 after the update, expected %3").arg(device.name, current, available));
            ++outcome.failed;
            continue;
        }
        ++outcome.done;
    }
    const bool allGood = outcome.failed == 0 && outcome.aborted == 0 && outcome.done == int(plan.planned.size());
    const ExitCode code = allGood ? ExitCode::success : ExitCode::flashFailed;
    console.summary(outcome.done, outcome.failed, outcome.aborted, outcome.notReadBack, exitStatus(code));
    co_return code;
}

} // namespace hv::cli
