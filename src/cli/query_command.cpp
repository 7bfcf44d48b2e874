#include "cli/commands.h"

#include "cli/command_options.h"
#include "cli/console.h"
#include "cli/device_json.h"
#include "sapi/sapi_connection.h"
#include "sapi/sapi_requests.h"
#include "services/logger.h"

#include <chrono>
#include <memory>

namespace hv::cli {

namespace {
constexpr std::chrono::milliseconds kVersionReportTimeout{2000};

QString versionLine(const sapi::FirmwareVersionEntry &entry)
{
    const auto id = registry::projectIdFromNumber(entry.rawId);
    const bool known = entry.rawId == registry::projectIdNumber(id);
    const QString name = known ? registry::projectIdName(id) : QStringLiteral("UNKNOWN(%1)").arg(entry.rawId);
    return QStringLiteral("  %1 %2 %3")
        .arg(QString::number(entry.rawId).leftJustified(4), name.leftJustified(28), entry.versionText());
}
} // namespace

QCoro::Task<int> runQuery(QStringList args)
{
    CommandOptions options(QStringLiteral("query"));
    options.addValue(QStringLiteral("port"), QLatin1Char('p'), QStringLiteral("COM port to query."));
    options.addFlag(QStringLiteral("clear-cache"), QChar(), QStringLiteral("Request fresh firmware versions."));
    options.addFlag(QStringLiteral("json"), QChar(), QStringLiteral("Print the versions as one JSON document."));
    options.addFlag(QStringLiteral("help"), QLatin1Char('h'), QStringLiteral("Show help for this command."));
    if (const auto problem = options.parse(args)) {
        printErr(QStringLiteral("Error: %1").arg(*problem));
        co_return 2;
    }
    if (options.isSet(QStringLiteral("help"))) {
        printOut(QStringLiteral("Usage: halvorine_update_tool.exe query -p <port> [options]"));
        printOut(QString());
        printOut(QStringLiteral("Queries firmware versions from a Halvorine device."));
        printOut(QString());
        printOut(options.listing());
        co_return 0;
    }
    const std::optional<QString> port = options.value(QStringLiteral("port"));
    if (!port) {
        printErr(QStringLiteral("Error: --port is required. Use \"query --help\" for usage."));
        co_return 2;
    }
    const bool clearCache = options.isSet(QStringLiteral("clear-cache"));
    const bool asJson = options.isSet(QStringLiteral("json"));
    if (!asJson) {
        printOut(QStringLiteral("Querying %1...").arg(*port));
        if (clearCache)
            printOut(QStringLiteral("Requesting firmware versions with cache clear enabled..."));
    }

    // Closes the client, then the port, on every path out of this function.
    std::unique_ptr<sapi::SapiConnection> connection;
    QList<sapi::FirmwareVersionEntry> entries;
    QString failure;
    try {
        connection = sapi::SapiConnection::openSapi(*port);
        const auto report =
            co_await sapi::requestFirmwareVersions(connection->channel(), clearCache, kVersionReportTimeout);
        entries = report->entries();
    } catch (const std::exception &e) {
        failure = services::errorText(e);
    }
    if (connection)
        connection->close();
    if (!failure.isNull()) {
        services::Logger(QStringLiteral("CLI")).warning(QStringLiteral("Query failed on %1: %2").arg(*port, failure));
        printErr(QStringLiteral("Error: %1 did not respond to a Halvorine firmware version request.").arg(*port));
        co_return 3;
    }

    if (asJson) {
        printOut(versionReportJson(*port, entries));
        co_return 0;
    }
    printOut(QStringLiteral("Firmware versions:"));
    for (const sapi::FirmwareVersionEntry &entry : entries)
        printOut(versionLine(entry));
    co_return 0;
}

} // namespace hv::cli
