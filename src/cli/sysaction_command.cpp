#include "cli/commands.h"

#include "cli/command_options.h"
#include "cli/console.h"
#include "sapi/sapi_connection.h"
#include "sapi/sapi_requests.h"
#include "sapi/sys_action.h"
#include "services/error.h"
#include "services/logger.h"

#include <QCoroTimer>

#include <chrono>
#include <memory>

namespace hv::cli {

namespace {
// Gives the bytes time to leave the port before it is closed.
constexpr std::chrono::milliseconds kSettleAfterSend{100};

void printHelp()
{
    printOut(QStringLiteral("Usage: halvorine_update_tool.exe sysaction <command> -p <port>"));
    printOut(QString());
    printOut(QStringLiteral("Sends a system action to a Halvorine device."));
    printOut(QString());
    printOut(QStringLiteral("Options:"));
    printOut(QStringLiteral("  -p, --port    COM port to send the action to."));
    printOut(QStringLiteral("  -h, --help    Show help for this command."));
    printOut(QString());
    printOut(QStringLiteral("Available sys actions:"));
    const auto actions = sapi::allSysActions();
    for (std::size_t i = 0; i < actions.size(); i += 2) {
        QString line = QStringLiteral("  ") + sapi::sysActionName(actions[i]).leftJustified(26);
        if (i + 1 < actions.size())
            line += sapi::sysActionName(actions[i + 1]);
        printOut(line);
    }
}
} // namespace

QCoro::Task<int> runSysaction(QStringList args)
{
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        printHelp();
        co_return 0;
    }
    if (args.isEmpty()) {
        printErr(QStringLiteral("Error: sysaction requires a <command> argument. Use \"sysaction --help\" for usage."));
        co_return 2;
    }
    const QString word = args.takeFirst();
    CommandOptions options(QStringLiteral("sysaction"));
    options.addValue(QStringLiteral("port"), QLatin1Char('p'), QStringLiteral("COM port to send the action to."));
    if (const auto problem = options.parse(args)) {
        printErr(QStringLiteral("Error: %1").arg(*problem));
        co_return 2;
    }
    const std::optional<QString> port = options.value(QStringLiteral("port"));
    if (!port) {
        printErr(QStringLiteral("Error: --port is required."));
        co_return 2;
    }
    const std::optional<sapi::SysAction> action = sapi::sysActionFromName(word);
    if (!action) {
        printErr(QStringLiteral("Error: unknown sysaction command \"%1\".").arg(word));
        printErr(QStringLiteral("Supported commands:"));
        for (const sapi::SysAction known : sapi::allSysActions())
            printErr(QStringLiteral("  ") + sapi::sysActionName(known));
        co_return 2;
    }

    printOut(QStringLiteral("Sending sysaction %1 to %2...").arg(sapi::sysActionName(*action), *port));
    std::unique_ptr<sapi::SapiConnection> connection;
    QString failure;
    try {
        connection = sapi::SapiConnection::openSapi(*port);
        sapi::sendSystemAction(connection->channel(), *action);
        co_await QCoro::sleepFor(kSettleAfterSend);
        // A port that vanished during the wait did not take the action for certain.
        if (!connection->port().isOpen())
            throw hv::Error(QStringLiteral("port %1 closed before the action was sent").arg(*port));
    } catch (const std::exception &e) {
        failure = services::errorText(e);
    }
    if (connection)
        connection->close();
    if (!failure.isNull()) {
        services::Logger(QStringLiteral("CLI")).warning(QStringLiteral("sysaction failed on %1: %2").arg(*port, failure));
        printErr(QStringLiteral("Error: failed to send sysaction to %1.").arg(*port));
        co_return 3;
    }
    printOut(QStringLiteral("Command sent successfully."));
    co_return 0;
}

} // namespace hv::cli
