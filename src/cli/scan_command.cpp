#include "cli/commands.h"

#include "cli/command_texts.h"
#include "cli/console.h"
#include "cli/interrupt_watcher.h"
#include "cli/device_json.h"
#include "cli/platform_words.h"
#include "flashing/flash_failure_cause.h"
#include "registry/product_registration.h"
#include "sapi/com_scanner.h"
#include "cli/product_option.h"
#include "sapi/bench_products.h"
#include "services/logger_names.h"

namespace hv::cli {

namespace {
void printHelp()
{
    printLines({QStringLiteral("Usage: %1 scan").arg(platformWords().program), QString(),
                QStringLiteral("Scans all %1 and identifies connected Halvorine devices.").arg(platformWords().ports), QString(),
                QStringLiteral("Options:"), QStringLiteral("      --json    Print the result as one JSON document."),
                QStringLiteral("  -h, --help    Show help for this command.")});
}

QString portLine(const sapi::ScanResult &result)
{
    QString what = result.projectId ? QStringLiteral("%1 (%2)")
                                          .arg(registry::projectIdName(*result.projectId))
                                          .arg(registry::projectIdNumber(*result.projectId))
                                    : QStringLiteral("Unknown");
    if (result.openFailure)
        what = QStringLiteral("cannot open: %1").arg(result.openFailure->reason);
    else if (result.bootloader)
        what = kBootloaderFound;
    return result.port.leftJustified(7) + QLatin1Char(' ') + what;
}

// What to do about a controller found in its bootloader: the command line to copy.
void printBootloaderRecovery(const QList<sapi::ScanResult> &results)
{
    for (const sapi::ScanResult &result : results) {
        if (!result.bootloader)
            continue;
        printOut(QString());
        printOut(QStringLiteral("The Basecam controller on %1 sits in its bootloader without firmware. Recover it with its "
                                "firmware file (or a release reference PRODUCT:PACKAGE:11):")
                     .arg(result.port));
        printOut(QStringLiteral("  ") + bootloaderRecoveryCommand(result.port));
    }
}
} // namespace

QCoro::Task<ExitCode> runScan(QStringList args)
{
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        printHelp();
        co_return ExitCode::success;
    }
    const bool asJson = args.contains(QStringLiteral("--json"));
    if (!asJson) {
        printOut(kScanningPorts);
        printOut(QString());
    }

    // The probes are not cut short (each port is closed in order); nothing is written to a device.
    const InterruptWatcher interrupts(
        [] { return QStringLiteral("the port scan under way ends first (about 2 s; nothing is written to any device)"); },
        false);
    const QList<sapi::ScanResult> results = co_await sapi::scanAllPorts();
    if (interrupts.seen())
        co_return ExitCode::interrupted;
    // Ports that cannot make one product (other folders, other USB devices) are told apart; ports
    // that the system cannot tell apart and that two answer alike on make the grouping ambiguous:
    // every product they could make is offered with the command line that updates it.
    const sapi::BenchGrouping grouping = sapi::groupBench(results);
    const QList<sapi::ProductCandidate> options = grouping.complete() + grouping.choices;
    const QList<ProductChoice> choices = grouping.ambiguous || options.size() > 1
                                             ? productChoices(options, {QStringLiteral("update")}, results)
                                             : QList<ProductChoice>();
    QString groupingError;
    if (grouping.ambiguous) {
        groupingError = kAmbiguousProducts;
        services::logger(services::LoggerName::cli).warning(QStringLiteral("Scan grouping failed: %1").arg(groupingError));
    }

    const QString hint = scanHint(results);
    if (asJson) {
        printOut(scanJson(results, grouping.products, choices, groupingError, hint));
        if (!grouping.ambiguous)
            co_return ExitCode::success;
        printErr(QStringLiteral("Error: %1").arg(groupingError));
        co_return ExitCode::deviceUnreachable;
    }
    if (results.isEmpty()) {
        printOut(QStringLiteral("No serial ports were detected."));
        co_return ExitCode::success;
    }
    for (const sapi::ScanResult &result : results)
        printOut(portLine(result));
    printBootloaderRecovery(results);
    // One hint for all: the ports of a machine share their group.
    if (!hint.isEmpty())
        printErr(hint);

    bool headerPrinted = false;
    for (const sapi::ProductCandidate &candidate : grouping.products) {
        if (!headerPrinted) {
            printOut(QString());
            printOut(QStringLiteral("Matched products:"));
            headerPrinted = true;
        }
        printOut(QStringLiteral("  ") + registry::productRegistrationFor(candidate.product).displayName);
        for (const sapi::ScanResult &result : candidate.results)
            printOut(QStringLiteral("    %1 -> %2").arg(registry::projectIdName(*result.projectId), result.port));
    }
    // The ports are still listed above so the user can see which ones answered alike.
    if (grouping.ambiguous) {
        printErr(QStringLiteral("Error: %1").arg(groupingError));
        if (!choices.isEmpty()) {
            printErr(kAmbiguousChoiceLead);
            printErr(choiceLines(choices, grouping.choicesLeftOut).join(QLatin1Char('\n')));
        }
        co_return ExitCode::deviceUnreachable;
    }
    if (!choices.isEmpty()) {
        printOut(QString());
        printOut(QStringLiteral("Several products are connected; update one of them with:"));
        printOut(choiceLines(choices).join(QLatin1Char('\n')));
    }
    co_return ExitCode::success;
}

} // namespace hv::cli
