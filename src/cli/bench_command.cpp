/*
 * Updates several products side by side on one event loop, either those one scan finds or those
 * that appear while the ports are watched. runBench() builds a Bench, ties Ctrl-C to it and hands
 * it to runAllProducts() or watchProducts(). Each product gets a ProductRun that goes through
 * prepare(), execute() and finish(). Its exit code stays unset until finish(), and interrupt(),
 * stoppingText() and the list of plans to confirm all tell a live run from an ended one by that.
 * summary() turns the runs into the printed total and the exit code.
 */
#include "cli/bench_command.h"

#include "cli/command_texts.h"
#include "cli/progress_display.h"
#include "cli/bench_board.h"
#include "cli/device_json.h"
#include "cli/bench_reporter.h"
#include "cli/bench_watch.h"
#include "cli/console.h"
#include "cli/interrupt_watcher.h"
#include "cli/run_report.h"
#include "cli/shared_downloads.h"
#include "cli/stdin_line_reader.h"
#include "cli/update_reporter.h"
#include "cli/update_text_reporter.h"
#include "sapi/bench_products.h"
#include "sapi/com_scanner.h"
#include "serial/port_watcher.h"
#include "services/logger_names.h"
#include "services/console_output.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <list>
#include <memory>
#include <vector>

namespace hv::cli {

namespace {

const services::Logger &log() { return services::logger(services::LoggerName::cli); }

// The next step after a bench with failed products (advanced mode flashes the named modules again).
QString retryFailedProducts(bool advanced)
{
    return advanced ? QStringLiteral("To retry, run the same command again.")
                    : QStringLiteral("To retry, run the same command again: modules already at the release's version "
                                     "are skipped.");
}

// One product's run on the bench: its reporter, its job and how it ended.
struct ProductRun {
    ProductRun(const sapi::ProductCandidate &candidate, const UpdateRequest &request, bool json, BenchBoard *board,
               StdinLineReader &input)
        : reporter(BenchProduct::of(candidate), json, board), job(candidate, request, reporter, input)
    {
        started = QDateTime::currentDateTimeUtc();
        // Starts when the run is added, so the reported duration includes connecting, planning and
        // any wait for the user's answer.
        clock.start();
    }

    // Declared before the job, which is given the reporter at construction: members are built in
    // this order and destroyed in reverse.
    BenchProductReporter reporter;
    UpdateJob job;
    QDateTime started;
    QElapsedTimer clock;
    // Empty while the run is under way; finish() fills it in.
    std::optional<ExitCode> code;
    bool interrupted = false;
    bool dryRun = false;
    bool declined = false; // the user answered no (or nothing) to the question

    // "updated", "upToDate", "planned" (a dry run: nothing flashed), "declined", "failed" or "aborted".
    QString result() const
    {
        // Success is looked at first, so a run that still succeeded after a late Ctrl-C is not
        // called aborted. A dry run of a product with nothing to flash is "upToDate", not
        // "planned".
        if (code == ExitCode::success)
            return reporter.upToDate() ? QStringLiteral("upToDate") : dryRun ? QStringLiteral("planned") : QStringLiteral("updated");
        if (interrupted)
            return QStringLiteral("aborted");
        return declined ? QStringLiteral("declined") : QStringLiteral("failed");
    }
    QString resultWords() const
    {
        const QString r = result();
        if (r == QLatin1String("upToDate"))
            return QStringLiteral("up to date");
        if (r == QLatin1String("failed"))
            return QStringLiteral("failed (exit %1)").arg(exitStatus(code.value_or(ExitCode::flashFailed)));
        return r;
    }
    QString label() const { return reporter.product().label(); }
};

// What the summary keeps of a product's run once the run itself, with its job, connections and
// release repository, has been released (watch mode ends each run as soon as it is over).
struct RunSummary {
    QString key;
    QString port;
    QString name;
    QString result;
    QString resultWords;
    ExitCode code = ExitCode::flashFailed;
    QString detail; // a failed run's last error: the module and the cause

    // Copies plain values, so the summary can outlive the run. A run without a code counts as
    // flashFailed.
    static RunSummary of(const ProductRun &run)
    {
        return RunSummary{run.reporter.product().key,  run.reporter.product().primaryPort,
                          run.reporter.product().displayName, run.result(), run.resultWords(),
                          run.code.value_or(ExitCode::flashFailed), run.reporter.lastError()};
    }
};

// What every product of the bench shares: the request, the output, the input, the report file.
class Bench {
public:
    // The reporter is made from m_settings, not from the parameter, which has been moved from by
    // then; this relies on m_settings being declared before m_reporter.
    Bench(BenchSettings settings, UpdateRequest request)
        : m_settings(std::move(settings)), m_request(std::move(request)), m_reporter(makeUpdateReporter(m_settings.json))
    {
        if (!m_settings.json && TextUpdateReporter::stdoutIsTerminal())
            m_board = std::make_unique<BenchBoard>();
        if (m_settings.reportPath) {
            m_report.emplace(*m_settings.reportPath);
            // Said at once, so a bench is not left to find out after its first product.
            if (const auto failure = m_report->check())
                m_reporter->warning(*failure + QStringLiteral("; the bench goes on, and tries again after each product."));
        }
    }

    UpdateReporter &reporter() { return *m_reporter; }
    StdinLineReader &input() { return m_input; }
    bool interrupted() const { return m_interrupted; }

    ProductRun &add(const sapi::ProductCandidate &candidate)
    {
        ProductRun &run = m_runs.emplace_back(candidate, m_request, m_settings.json, m_board.get(), m_input);
        run.dryRun = m_request.dryRun;
        run.job.setLogLabel(run.label());
        run.job.shareDownloads(&m_downloads);
        log().info(QStringLiteral("Bench: %1 (%2) found on %3").arg(run.reporter.product().displayName, run.label(),
                                                                     run.reporter.product().ports.join(QStringLiteral(", "))));
        if (m_interrupted)
            run.job.interrupt();
        return run;
    }

    void interrupt()
    {
        // The flag is set before the input is interrupted, so that code waiting for an answer
        // already sees it when it resumes. Runs that have a code are passed over below and keep
        // their result.
        m_interrupted = true;
        m_input.interrupt();
        for (ProductRun &run : m_runs)
            if (!run.code) {
                run.interrupted = true;
                run.job.interrupt();
            }
    }

    // Connect, choose the release and plan; the code when one of these ended the product's run.
    QCoro::Task<std::optional<ExitCode>> prepare(ProductRun *run)
    {
        if (const Step<> connected = co_await run->job.connect(); connected.ended())
            co_return connected.exitCode();
        if (const Step<> chosen = co_await run->job.chooseRelease(); chosen.ended())
            co_return chosen.exitCode();
        if (const Step<> planned = run->job.plan(); planned.ended())
            co_return planned.exitCode();
        // Empty means that the plan stands and the run can go on to the confirmation or to
        // execute().
        co_return std::nullopt;
    }

    // Download and flash, restart and read back; the code of the product's report.
    QCoro::Task<ExitCode> execute(ProductRun *run)
    {
        // An interrupt can come while the product is still being prepared and the plan be
        // completed all the same; nothing may be flashed then.
        if (run->interrupted) {
            run->reporter.error(kInterruptedBeforeTheRun);
            co_return ExitCode::flashFailed;
        }
        // A step that ends the run here skips both the read-back and the report.
        if (const Step<> flashed = co_await run->job.downloadAndFlash(); flashed.ended())
            co_return flashed.exitCode();
        co_await run->job.refresh();
        co_return run->job.report();
    }

    // The product's run has ended: its outcome on its live line, in the log and in the report file.
    void finish(ProductRun *run, ExitCode code)
    {
        // Stored first, because result() and resultWords() below are worked out from it.
        run->code = code;
        run->reporter.finish(run->resultWords());
        log().info(QStringLiteral("Bench: %1 %2 in %3ms").arg(run->label(), run->result()).arg(run->clock.elapsed()));
        if (!m_report)
            return;
        // The reporter supplies the product, its release and its modules; the run adds the times
        // and the outcome.
        RunRecord record = run->reporter.record();
        record.started = run->started;
        record.result = run->result();
        record.exitCode = exitStatus(code);
        record.detail = code == ExitCode::success ? QString() : run->reporter.lastError();
        record.durationMs = run->clock.elapsed();
        // A report that cannot be written costs this record and a warning, but does not change the
        // product's exit code.
        if (const auto failure = m_report->append(record)) {
            log().warning(QStringLiteral("Bench: %1").arg(*failure));
            m_reporter->warning(*failure + QStringLiteral("; the bench goes on without this record."));
        }
    }

    // Runs every found product side by side after one confirmation of all plans.
    QCoro::Task<> runAll(QList<sapi::ProductCandidate> candidates)
    {
        // All runs are added before the first one is prepared, so an interrupt during the
        // preparation reaches every product.
        std::vector<ProductRun *> runs;
        for (const sapi::ProductCandidate &candidate : candidates)
            runs.push_back(&add(candidate));
        {
            // A QCoro task starts running when it is created, so this loop sets all products
            // connecting at once and the awaits below only collect the results, in list order. If
            // the first product takes 10 s and the second fails after 2 s, the second is finished,
            // and its duration taken, after about 10 s.
            std::vector<QCoro::Task<std::optional<ExitCode>>> preparing;
            for (ProductRun *run : runs)
                preparing.push_back(prepare(run));
            for (std::size_t i = 0; i < runs.size(); ++i)
                if (const std::optional<ExitCode> ended = co_await std::move(preparing[i]))
                    finish(runs[i], *ended);
        }
        // A run that ended during the preparation already has its code and takes no part in the
        // question or the flashing.
        std::vector<ProductRun *> planned;
        for (ProductRun *run : runs)
            if (!run->code)
                planned.push_back(run);
        if (planned.empty())
            co_return;
        if (!co_await confirm(planned)) {
            for (ProductRun *run : planned) {
                // There are three ways to get here. Without a terminal the products end with the
                // usage code and count as failed; after Ctrl-C `declined` stays false, so that the
                // runs marked by interrupt() read "aborted"; otherwise the user said no and they
                // read "declined".
                run->declined = !m_usageRefusal && !m_interrupted;
                finish(run, m_usageRefusal ? ExitCode::usage : ExitCode::flashFailed);
            }
            co_return;
        }
        std::vector<QCoro::Task<ExitCode>> executing;
        for (ProductRun *run : planned)
            executing.push_back(executeAndFinish(run));
        // The tasks are already running and each finishes its own run, so a quick product is
        // reported without waiting for a slow one. The awaits only hold the summary back until the
        // last has ended.
        for (QCoro::Task<ExitCode> &task : executing)
            co_await std::move(task);
    }

    // Every product's run from connect to report, without asking (watch mode). Once over, only
    // its summary is kept: a watch that runs for weeks holds nothing else per finished run.
    QCoro::Task<> runOne(sapi::ProductCandidate candidate)
    {
        ProductRun *run = &add(candidate);
        if (const std::optional<ExitCode> ended = co_await prepare(run))
            finish(run, *ended);
        else
            co_await executeAndFinish(run);
        // This comes last because it destroys the run, with the job and reporter that the awaited
        // steps work on; the pointer is invalid afterwards.
        release(run);
    }

    // Keeps the finished run's summary and lets go of the run.
    void release(const ProductRun *run)
    {
        // Searched by address, since in a watch two runs can belong to the same product key.
        const auto it = std::find_if(m_runs.begin(), m_runs.end(), [run](const ProductRun &r) { return &r == run; });
        if (it == m_runs.end())
            return;
        // Has to be taken before the erase, which destroys the run it reads.
        m_finished.push_back(RunSummary::of(*it));
        m_runs.erase(it);
    }

    // One line per product and a total; the exit code of the whole bench.
    ExitCode summary()
    {
        int updated = 0, planned = 0, declined = 0, upToDate = 0, failed = 0, aborted = 0;
        ExitCode worst = ExitCode::success;
        nlohmann::ordered_json products = nlohmann::ordered_json::array();
        QStringList lines{QStringLiteral("Summary:")};
        // Released runs come first, then those still held. After --all nothing has been released
        // and the list is simply m_runs; in a watch the finished runs are found in m_finished.
        std::vector<RunSummary> runs = m_finished;
        for (const ProductRun &run : m_runs)
            runs.push_back(RunSummary::of(run));
        for (const RunSummary &run : runs) {
            const QString result = run.result;
            const ExitCode code = run.code;
            // The highest exit status wins: statuses 0, 2 and 4 would give 4. A bench without a
            // single run keeps success.
            if (exitStatus(code) > exitStatus(worst))
                worst = code;
            // Each comparison adds 0 or 1. result() returns exactly one of these six words, so the
            // six counts add up to the number of runs; a new word there needs a count here.
            updated += result == QLatin1String("updated");
            planned += result == QLatin1String("planned");
            declined += result == QLatin1String("declined");
            upToDate += result == QLatin1String("upToDate");
            failed += result == QLatin1String("failed");
            aborted += result == QLatin1String("aborted");
            // A failure names its module and cause on the product's line.
            const bool withDetail = result == QLatin1String("failed") && !run.detail.isEmpty();
            lines << QStringLiteral("  %1 on %2: %3").arg(run.name, run.port, run.resultWords) +
                         (withDetail ? QStringLiteral(": ") + run.detail : QString());
            products.push_back({{"product", run.key.toStdString()},
                                {"port", run.port.toStdString()},
                                {"name", run.name.toStdString()},
                                {"result", result.toStdString()},
                                {"exitCode", exitStatus(code)},
                                {"detail", withDetail ? nlohmann::ordered_json(run.detail.toStdString()) : nlohmann::ordered_json()}});
        }
        // A dry run's and a declined plan's products are counted apart: nothing was flashed.
        QString counts = QStringLiteral("%1 updated").arg(updated);
        if (planned > 0)
            counts += QStringLiteral(", %1 planned (dry run, nothing flashed)").arg(planned);
        if (declined > 0)
            counts += QStringLiteral(", %1 declined (nothing flashed)").arg(declined);
        // Four products of which two were updated, one declined and one was current give "4
        // product(s): 2 updated, 1 declined (nothing flashed), 1 up to date, 0 failed, 0 aborted."
        // The text in `counts` must hold no place marker such as %3, which the later arg() calls
        // would fill in.
        const QString total = QStringLiteral("%1 product(s): %2, %3 up to date, %4 failed, %5 aborted.")
                                  .arg(runs.size())
                                  .arg(counts)
                                  .arg(upToDate)
                                  .arg(failed)
                                  .arg(aborted);
        log().info(QStringLiteral("Bench: %1").arg(total));
        // Destroying the board takes the live block off the screen before the summary is printed.
        // The runs' reporters keep a plain pointer to it, so they must show no status from here
        // on.
        m_board.reset();
        if (m_settings.json) {
            nlohmann::ordered_json object{{"event", "benchSummary"}, {"products", products}, {"updated", updated},
                                          {"planned", planned},         {"declined", declined}, {"upToDate", upToDate},
                                          {"failed", failed},           {"aborted", aborted},   {"exitCode", exitStatus(worst)}};
            object["timestamp"] = eventTimestamp().toStdString();
            // The indent of -1 keeps the object on one line, and the replace handler substitutes
            // invalid UTF-8 where dump() would otherwise throw.
            printOut(QString::fromStdString(
                services::jsonForTerminal(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))));
        } else {
            printOut(QString());
            for (const QString &line : lines)
                printOut(line);
            printOut(total);
            if (failed > 0)
                printOut(retryFailedProducts(m_request.advanced));
        }
        return worst;
    }

    // What an interrupt now makes the bench do, in the words that follow "Stopping: ".
    QString stoppingText(bool scanning) const
    {
        // In --all no run exists yet during the scan, so the loop below would have nothing to say
        // about it.
        if (scanning)
            return QStringLiteral("the port scan under way ends first; nothing will be flashed");
        QStringList what;
        // Equal texts are kept once: two products with the same text give that text alone, while
        // two different texts are joined with "; " inside the brackets of the last line.
        for (const ProductRun &run : m_runs)
            if (!run.code && !what.contains(run.job.stoppingText()))
                what.append(run.job.stoppingText());
        if (what.isEmpty())
            return m_settings.watch ? QStringLiteral("the watch ends; no product is being updated")
                                    : QStringLiteral("nothing will be flashed");
        if (what.size() == 1)
            return what.first();
        return QStringLiteral("each product stops the safe way (%1)").arg(what.join(QStringLiteral("; ")));
    }

    bool running() const
    {
        for (const ProductRun &run : m_runs)
            if (!run.code)
                return true;
        return false;
    }

private:
    QCoro::Task<ExitCode> executeAndFinish(ProductRun *run)
    {
        const ExitCode code = co_await execute(run);
        finish(run, code);
        co_return code;
    }

    // One question for every product's plan; true to go on.
    QCoro::Task<bool> confirm(const std::vector<ProductRun *> &planned)
    {
        // No question is asked here, but an interrupt that came during the preparation still stops
        // the bench.
        if (m_request.assumeYes || m_request.dryRun)
            co_return !m_interrupted;
        if (!StdinLineReader::isTerminal()) {
            m_reporter->error(kConfirmationNeedsATerminal);
            // Makes the planned products end with the usage code, and runAllProducts() return it
            // for the whole bench.
            m_usageRefusal = true;
            co_return false;
        }
        // The live lines would draw over the question: they wait until it is answered.
        if (m_board)
            m_board->pause();
        m_reporter->question(QStringLiteral("Update the planned modules of %1 product(s)? [y/N] ").arg(planned.size()));
        const std::optional<QString> answer = co_await m_input.readLine();
        if (m_board)
            m_board->resume();
        // Looked at before the answer, so that Ctrl-C at the question is reported as an interrupt
        // and not as a cancelled update.
        if (m_interrupted) {
            m_reporter->error(kInterruptedBeforeTheRun);
            co_return false;
        }
        // Only the first letter counts, after trimming and in either case: " Yes" and "y" go on,
        // while an empty line or no answer at all means no.
        if (!answer || !answer->trimmed().toLower().startsWith(QLatin1Char('y'))) {
            m_reporter->info(kUpdateCancelled, QStringLiteral("cancelled"));
            co_return false;
        }
        co_return true;
    }

public:
    bool usageRefusal() const { return m_usageRefusal; }

private:
    // The order of these members matters: the runs are declared after the board, the input and the
    // shared downloads that they point to, and are therefore destroyed before them.
    BenchSettings m_settings;
    UpdateRequest m_request;
    std::unique_ptr<UpdateReporter> m_reporter;
    std::unique_ptr<BenchBoard> m_board;
    std::optional<RunReportFile> m_report;
    StdinLineReader m_input;
    SharedDownloads m_downloads;
    std::list<ProductRun> m_runs; // stable addresses: runs refer to themselves while they work
    std::vector<RunSummary> m_finished;
    bool m_interrupted = false;
    bool m_usageRefusal = false;
};

QCoro::Task<ExitCode> runAllProducts(Bench &bench, std::optional<registry::HalvorineProduct> wanted, bool *scanning)
{
    bench.reporter().info(kScanningPorts, QStringLiteral("scan"));
    *scanning = true;
    // The flag set around this await belongs to runBench(), whose stopping text reads it when
    // Ctrl-C comes during the scan.
    const QList<sapi::ScanResult> results = co_await sapi::scanAllPorts();
    *scanning = false;
    // An interrupt does not cut the scan short; this is where it takes effect, before any run is
    // created.
    if (bench.interrupted()) {
        bench.reporter().error(kInterruptedBeforeTheRun);
        co_return ExitCode::flashFailed;
    }
    QList<sapi::ProductCandidate> found;
    try {
        for (const sapi::ProductCandidate &candidate : sapi::benchProducts(results))
            if (!wanted || candidate.product == *wanted)
                found.append(candidate);
    } catch (const std::exception &e) {
        // An exception while the products are put together ends the bench before any run exists,
        // so there is no summary to print.
        bench.reporter().error(services::errorText(e));
        co_return ExitCode::deviceUnreachable;
    }
    if (found.isEmpty()) {
        const QString cause = unopenedPortsCause(results);
        bench.reporter().error(cause.isEmpty() ? kNoCompleteProduct : kNoCompleteProduct + QLatin1Char(' ') + cause);
        co_return ExitCode::deviceUnreachable;
    }
    co_await bench.runAll(found);
    const ExitCode code = bench.summary();
    // A refused question outranks the products' own codes, even when one of them had already
    // failed to connect with a higher status.
    co_return bench.usageRefusal() ? ExitCode::usage : code;
}

QCoro::Task<ExitCode> watchProducts(Bench &bench, std::optional<registry::HalvorineProduct> wanted, InterruptWatcher *interrupts)
{
    // Declared before the watch that is given its address, so that it is destroyed after it.
    serial::PortWatcher watcher;
    BenchWatch::Services services;
    services.scan = [](QStringList ports) -> QCoro::Task<QList<sapi::ScanResult>> {
        sapi::ScanServices options;
        // Puts the given ports in place of the scanner's own list, so that just these are scanned.
        options.listPorts = [ports] { return ports; };
        co_return co_await sapi::scanAllPorts(options);
    };
    // The captures live in the closure and not in the coroutine's frame, so both are read before
    // the first suspension. The candidate is a parameter taken by value and stays valid
    // throughout.
    services.update = [&bench, wanted](sapi::ProductCandidate candidate) -> QCoro::Task<> {
        if (wanted && candidate.product != *wanted)
            co_return;
        co_await bench.runOne(candidate);
    };
    services.refuse = [&bench](const QString &error) { bench.reporter().warning(error); };
    BenchWatch watch(services, &watcher);
    bench.reporter().info(QStringLiteral("Watching the serial ports for products to update; press Ctrl-C to stop."),
                          QStringLiteral("watch"));
    watch.start();
    bool finished = false;
    QObject::connect(&watch, &BenchWatch::finished, &watch, [&finished] { finished = true; });
    // Idle until Ctrl-C: nothing wakes the loop but the watcher's look every second.
    if (!bench.interrupted())
        co_await qCoro(interrupts, &InterruptWatcher::interrupted);
    watch.stop();
    // stop() may emit the signal before it returns, and waiting for it after that would never end;
    // the flag tells whether it has already come.
    if (!finished)
        co_await qCoro(&watch, &BenchWatch::finished);
    co_return bench.summary();
}

} // namespace

QCoro::Task<ExitCode> runBench(BenchSettings settings, UpdateRequest request)
{
    // Copied out first, because the settings are moved into the bench below.
    const bool watch = settings.watch;
    const auto wanted = settings.wanted;
    Bench bench(std::move(settings), std::move(request));
    bool scanning = false;
    // The lambdas refer to locals of this coroutine. It awaits the run below instead of handing
    // its task on, which keeps the frame alive until the run is over; the watcher, declared after
    // the bench, is destroyed before it.
    InterruptWatcher interrupts([&] { return bench.stoppingText(scanning); }, true);
    // Connected before watchProducts() waits for the same signal. Qt calls the receivers in the
    // order of connection, so the bench is already interrupted when the watch resumes.
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &interrupts, [&] {
        log().info(QStringLiteral("Interrupted; stopping the bench"));
        // The stopping line is reported for the first interrupt only, which is why the flag is
        // tested before bench.interrupt() sets it.
        if (!bench.interrupted() && !interrupts.stoppingLineShown().isEmpty())
            bench.reporter().interrupted(interrupts.stoppingLineShown());
        bench.interrupt();
    });
    if (watch)
        co_return co_await watchProducts(bench, wanted, &interrupts);
    co_return co_await runAllProducts(bench, wanted, &scanning);
}

} // namespace hv::cli
