/*
 * Asks the module on one port for its firmware versions and prints them as a table or as JSON.
 * Options and port are settled before anything is opened; runOnModulePort then does the port work
 * and prints its own failures, so this command only passes on the exit code. Once the request is
 * over, an interrupt is looked at before the result.
 */
#include "cli/commands.h"

#include "cli/command_arguments.h"
#include "cli/command_options.h"
#include "cli/command_texts.h"
#include "cli/console.h"
#include "cli/interrupt_watcher.h"
#include "cli/device_json.h"
#include "cli/module_port_work.h"
#include "cli/platform_words.h"
#include "sapi/sapi_connection.h"
#include "sapi/sapi_requests.h"

#include <chrono>

namespace hv::cli {

namespace {
// The interrupt text in runQuery promises "at most 2 s"; change the two together.
constexpr std::chrono::milliseconds kVersionReportTimeout{2000};

QString versionLine(const sapi::FirmwareVersionEntry &entry)
{
    const auto id = registry::projectIdFromNumber(entry.rawId);
    // The number is turned into an ID and back. If it does not come back the same, the ID does not
    // stand for it, and the line shows UNKNOWN with the raw number instead of another module's
    // name.
    const bool known = entry.rawId == registry::projectIdNumber(id);
    const QString name = known ? registry::projectIdName(id) : QStringLiteral("UNKNOWN(%1)").arg(entry.rawId);
    return QStringLiteral("  %1 %2 %3")
        .arg(QString::number(entry.rawId).leftJustified(4), name.leftJustified(28), entry.versionText());
}
} // namespace

QCoro::Task<ExitCode> runQuery(QStringList args)
{
    CommandOptions options(QStringLiteral("query"));
    options.addValue(QStringLiteral("port"), QLatin1Char('p'), platformWords().port + QStringLiteral(" to query."));
    options.addFlag(QStringLiteral("clear-cache"), QChar(), QStringLiteral("Request fresh firmware versions."));
    options.addFlag(QStringLiteral("json"), QChar(), QStringLiteral("Print the versions as one JSON document."));
    options.addFlag(QStringLiteral("help"), QLatin1Char('h'), kHelpOptionText);
    const Step<> parsed = parseCommandArguments(options, args, [&] {
        printCommandHelp(QStringLiteral("Usage: %1 query -p <port> [options]").arg(platformWords().program),
                         QStringLiteral("Queries firmware versions from a Halvorine device."), options);
    });
    // Parsing may already have finished the command, and its exit code is passed on unchanged.
    if (parsed.ended())
        co_return parsed.exitCode();
    const Step<QString> port = modulePortOption(options, QStringLiteral("--port is required. Use \"query --help\" for usage."));
    if (port.ended())
        co_return port.exitCode();
    const bool clearCache = options.isSet(QStringLiteral("clear-cache"));
    const bool asJson = options.isSet(QStringLiteral("json"));
    // With --json these lines stay out, so that standard output holds the document alone.
    if (!asJson) {
        printOut(QStringLiteral("Querying %1...").arg(*port));
        if (clearCache)
            printOut(QStringLiteral("Requesting firmware versions with cache clear enabled..."));
    }

    // The request under way is not cut short (its port is closed in order); nothing is written.
    const InterruptWatcher interrupts(
        [] { return QStringLiteral("the version request under way is answered or times out first (at most 2 s)"); }, false);
    // A QCoro task starts running when it is created, not when it is awaited, so the interrupt
    // watcher has to exist before this line. The lambda holds clearCache by value and does not
    // depend on this function's variables.
    QCoro::Task<Step<QList<sapi::FirmwareVersionEntry>>> querying =
        runOnModulePort<QList<sapi::FirmwareVersionEntry>>(
        *port,
        [clearCache](sapi::SapiConnection &connection) -> QCoro::Task<QList<sapi::FirmwareVersionEntry>> {
            const auto report =
                co_await sapi::requestFirmwareVersions(connection.channel(), clearCache, kVersionReportTimeout);
            co_return report->entries();
        },
        {QStringLiteral("Query failed on %1: %2"),
         QStringLiteral("%1 did not respond to a Halvorine firmware version request.")});
    const Step<QList<sapi::FirmwareVersionEntry>> entries = co_await std::move(querying);
    // Tested before the result, so an interrupted query ends as interrupted whether the module
    // answered or failed; versions that did arrive are not printed.
    if (interrupts.seen())
        co_return ExitCode::interrupted;
    // runOnModulePort has already logged and printed the failure, so nothing is added here.
    if (entries.ended())
        co_return entries.exitCode();

    if (asJson) {
        printOut(versionReportJson(*port, *entries));
        co_return ExitCode::success;
    }
    printOut(QStringLiteral("Firmware versions:"));
    for (const sapi::FirmwareVersionEntry &entry : *entries)
        printOut(versionLine(entry));
    co_return ExitCode::success;
}

} // namespace hv::cli
