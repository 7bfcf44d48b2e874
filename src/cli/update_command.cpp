// The update command: a whole-product update from the command line, for rental fleets and
// service benches. Reads the request, scans and chooses the product; its UpdateJob then connects,
// loads the release, plans, confirms, downloads and flashes module by module, hard refreshes and
// checks that every flashed module now reports the release's version.
#include "cli/commands.h"

#include "cli/bench_command.h"
#include "cli/command_arguments.h"
#include "cli/command_options.h"
#include "cli/command_texts.h"
#include "cli/console.h"
#include "cli/device_json.h"
#include "cli/product_option.h"
#include "cli/release_address_check.h"
#include "cli/exit_code.h"
#include "cli/interrupt_watcher.h"
#include "cli/stdin_line_reader.h"
#include "cli/update_job.h"
#include "cli/update_reporter.h"
#include "cli/platform_words.h"
#include "sapi/com_scanner.h"
#include "sapi/bench_products.h"
#include "serial/port_listing.h"
#include "services/logger_names.h"

#include <memory>

namespace hv::cli {

namespace {

using registry::HalvorineProjectIds;

const services::Logger &log() { return services::logger(services::LoggerName::cli); }

void printHelp(const CommandOptions &options)
{
    printOut(QStringLiteral("Usage: %1 update [options]").arg(platformWords().program));
    printOut(QString());
    printOut(QStringLiteral("Updates every module of a connected product to a release, then checks the versions."));
    printOut(QStringLiteral("With several products connected, choose one with --product (products of different kinds)"));
    printOut(QStringLiteral("or -p and its ports; where the ports cannot be told apart, the command line for each"));
    printOut(QStringLiteral("product they could make is shown."));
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

// The options, read into the request; a bad one ends the command.
Step<UpdateRequest> readRequest(const CommandOptions &options, UpdateReporter &reporter)
{
    UpdateRequest request;
    request.release = options.value(QStringLiteral("release"));
    request.patchId = options.value(QStringLiteral("patch-id"));
    request.advanced = options.isSet(QStringLiteral("advanced"));
    request.dryRun = options.isSet(QStringLiteral("dry-run"));
    request.assumeYes = options.isSet(QStringLiteral("yes"));
    for (const QString &text : options.values(QStringLiteral("target"))) {
        const auto id = parseTarget(text);
        if (!id) {
            reporter.error(QStringLiteral("unknown target \"%1\". Use a project id number or name (see --help of the tool).").arg(text));
            return Ended{ExitCode::usage};
        }
        request.targets.append(*id);
    }
    if (request.advanced != !request.targets.isEmpty()) {
        reporter.error(request.advanced ? QStringLiteral("--advanced needs at least one --target.")
                                        : QStringLiteral("--target needs --advanced."));
        return Ended{ExitCode::usage};
    }
    return request;
}

// The product named with --product, or none for any.
Step<std::optional<registry::HalvorineProduct>> readWantedProduct(const CommandOptions &options, UpdateReporter &reporter)
{
    const auto key = options.value(QStringLiteral("product"));
    if (!key)
        return std::optional<registry::HalvorineProduct>();
    const auto wanted = productForOption(*key);
    if (!wanted) {
        reporter.error(unknownProductText(*key));
        return Ended{ExitCode::usage};
    }
    return wanted;
}

// Says that the product must be chosen, and how: the lead line as an error, then every choice
// with its command line (on standard error; with --json also one "choice" event each).
void offerChoices(UpdateReporter &reporter, bool asJson, const QString &error, const QString &lead,
                  const QList<ProductChoice> &choices, int leftOut)
{
    reporter.error(error);
    if (choices.isEmpty())
        return;
    if (!lead.isEmpty())
        printErr(lead);
    printErr(choiceLines(choices, leftOut).join(QLatin1Char('\n')));
    if (asJson)
        for (const ProductChoice &choice : choices)
            printOut(choiceEventJson(choice));
}

// The one complete product the scan found (of the kind wanted, if one was named). Ports the
// system tells apart (folders, USB devices) make products of their own; where two ports answer
// alike and nothing tells them apart, every product they could make is offered with the command
// line that chooses it.
Step<sapi::ProductCandidate> chooseProduct(const QList<sapi::ScanResult> &results,
                                           const std::optional<registry::HalvorineProduct> &wanted, UpdateReporter &reporter,
                                           const QStringList &arguments, bool asJson)
{
    const sapi::BenchGrouping grouping = sapi::groupBench(results);
    QList<sapi::ProductCandidate> options;
    bool fromAmbiguousPorts = false;
    for (const sapi::ProductCandidate &candidate : grouping.complete())
        if (!wanted || candidate.product == *wanted)
            options.append(candidate);
    for (const sapi::ProductCandidate &choice : grouping.choices)
        if (!wanted || choice.product == *wanted) {
            options.append(choice);
            fromAmbiguousPorts = true;
        }
    const auto choices = [&] { return productChoices(options, QStringList{QStringLiteral("update")} + arguments, results); };

    // Without --product an ambiguous grouping is refused as a scan refuses it; with it, only when
    // the ports of the product named cannot be told apart.
    if (grouping.ambiguous && (!wanted || (fromAmbiguousPorts && options.size() > 1))) {
        const QString lead = wanted ? QStringLiteral("The system does not say which of these ports belong to the %1; choose "
                                                     "its ports with -p:")
                                          .arg(registry::productRegistrationFor(*wanted).displayName)
                                    : kAmbiguousChoiceLead;
        offerChoices(reporter, asJson, kAmbiguousProducts, lead, choices(), grouping.choicesLeftOut);
        return Ended{ExitCode::deviceUnreachable};
    }
    if (options.isEmpty()) {
        const QString cause = unopenedPortsCause(results);
        reporter.error(cause.isEmpty() ? kNoCompleteProduct : kNoCompleteProduct + QLatin1Char(' ') + cause);
        return Ended{ExitCode::deviceUnreachable};
    }
    if (options.size() > 1) {
        QStringList keys;
        for (const sapi::ProductCandidate &candidate : options)
            keys << registry::productRegistrationFor(candidate.product).key;
        const bool kindsDiffer = QSet<QString>(keys.cbegin(), keys.cend()).size() == keys.size();
        offerChoices(reporter, asJson,
                     QStringLiteral("several products found (%1); choose one with %2.")
                         .arg(keys.join(QStringLiteral(", ")), kindsDiffer ? QStringLiteral("--product") : QStringLiteral("-p")),
                     QString(), choices(), 0);
        return Ended{ExitCode::usage};
    }
    return options.first();
}

// --all, --watch and --report: the service bench, or none for one product's update.
Step<std::optional<BenchSettings>> readBenchSettings(const CommandOptions &options, const UpdateRequest &request,
                                                     const std::optional<registry::HalvorineProduct> &wanted,
                                                     UpdateReporter &reporter)
{
    const bool all = options.isSet(QStringLiteral("all"));
    const bool watch = options.isSet(QStringLiteral("watch"));
    const auto report = options.value(QStringLiteral("report"));
    if (!all && !watch) {
        if (!report)
            return std::optional<BenchSettings>();
        reporter.error(QStringLiteral("--report needs --all or --watch."));
        return Ended{ExitCode::usage};
    }
    if (watch && !request.assumeYes) {
        reporter.error(QStringLiteral("--watch needs --yes: a bench that updates products as they are plugged in cannot stop to ask."));
        return Ended{ExitCode::usage};
    }
    if (report && report->isEmpty()) {
        reporter.error(QStringLiteral("--report needs a file name."));
        return Ended{ExitCode::usage};
    }
    return std::optional<BenchSettings>(BenchSettings{watch, options.isSet(QStringLiteral("json")), report, wanted});
}

} // namespace

QCoro::Task<ExitCode> runUpdate(QStringList args)
{
    CommandOptions options(QStringLiteral("update"));
    options.addValue(QStringLiteral("product"), QChar(), QStringLiteral("Product key (default: the single complete product found)."));
    options.addValue(QStringLiteral("port"), QLatin1Char('p'),
                     QStringLiteral("Only these %1: PORT[,PORT...], or a folder of links to them (default: all).")
                         .arg(platformWords().ports));
    options.addValue(QStringLiteral("release"), QChar(), QStringLiteral("Package key of the release (default: the latest published release)."));
    options.addValue(QStringLiteral("patch-id"), QChar(), QStringLiteral("Patch ID from customer support: unlocks the patch release named with --release."));
    options.addFlag(QStringLiteral("advanced"), QChar(), QStringLiteral("Update the modules named with --target, whatever their status."));
    options.addValues(QStringLiteral("target"), QLatin1Char('t'), QStringLiteral("Module to update in advanced mode: a project id number or name; repeatable."));
    options.addFlag(QStringLiteral("yes"), QLatin1Char('y'), QStringLiteral("Do not ask for confirmation."));
    options.addFlag(QStringLiteral("dry-run"), QChar(), QStringLiteral("Show the plan and flash nothing."));
    options.addFlag(QStringLiteral("json"), QChar(), QStringLiteral("One JSON object per line for every event on standard output; log lines (-v) go to standard error."));
    options.addFlag(QStringLiteral("all"), QChar(), QStringLiteral("Update every complete product found, side by side."));
    options.addFlag(QStringLiteral("watch"), QChar(), QStringLiteral("Service bench: update each product as it is plugged in, until Ctrl-C (needs --yes)."));
    options.addValue(QStringLiteral("report"), QChar(), QStringLiteral("With --all or --watch: append one JSON record per product run to this file."));
    options.addFlag(QStringLiteral("help"), QLatin1Char('h'), kHelpOptionText);
    if (const Step<> parsed = parseCommandArguments(options, args, [&] { printHelp(options); }); parsed.ended())
        co_return parsed.exitCode();
    const std::unique_ptr<UpdateReporter> reporter = makeUpdateReporter(options.isSet(QStringLiteral("json")));
    if (const auto unusable = unusableReleaseAddress()) {
        reporter->error(*unusable);
        co_return ExitCode::usage;
    }
    // The ports named take the place of the system's listing for this run, as HALVORINE_SERIAL_PORTS
    // would (a folder is looked into at each look, for the bench's watch too).
    if (const auto ports = options.value(QStringLiteral("port"))) {
        if (ports->trimmed().isEmpty()) {
            reporter->error(kPortEmpty);
            co_return ExitCode::usage;
        }
        qputenv(serial::kSerialPortsVariable, ports->toLocal8Bit());
    }
    Step<UpdateRequest> request = readRequest(options, *reporter);
    if (request.ended())
        co_return request.exitCode();
    const Step<std::optional<registry::HalvorineProduct>> wanted = readWantedProduct(options, *reporter);
    if (wanted.ended())
        co_return wanted.exitCode();
    if (const auto bench = readBenchSettings(options, request.value(), *wanted, *reporter); bench.ended())
        co_return bench.exitCode();
    else if (bench.value())
        co_return co_await runBench(*bench.value(), std::move(request).value());

    // Ctrl-C during the scan ends the command once the scan has ended (it is not cut short; the
    // user is told so); after it the job decides.
    StdinLineReader input;
    bool scanning = false;
    bool interrupted = false;
    std::unique_ptr<UpdateJob> job;
    InterruptWatcher interrupts(
        [&] {
            if (job)
                return job->stoppingText();
            return scanning ? QStringLiteral("the port scan under way ends first; nothing will be flashed")
                            : QStringLiteral("nothing will be flashed");
        },
        true);
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &interrupts, [&] {
        log().info(QStringLiteral("Interrupted; aborting the update"));
        if (!interrupted && !interrupts.stoppingLineShown().isEmpty())
            reporter->interrupted(interrupts.stoppingLineShown());
        interrupted = true;
        input.interrupt();
        if (job)
            job->interrupt();
    });

    reporter->info(kScanningPorts, QStringLiteral("scan"));
    scanning = true;
    const QList<sapi::ScanResult> results = co_await sapi::scanAllPorts();
    scanning = false;
    if (interrupted) {
        reporter->error(kInterruptedBeforeTheRun);
        co_return ExitCode::flashFailed;
    }
    Step<sapi::ProductCandidate> candidate =
        chooseProduct(results, *wanted, *reporter, args, options.isSet(QStringLiteral("json")));
    if (candidate.ended())
        co_return candidate.exitCode();
    job = std::make_unique<UpdateJob>(std::move(candidate).value(), std::move(request).value(), *reporter, input);
    const ExitCode code = co_await job->run();
    job.reset();
    co_return code;
}

} // namespace hv::cli
