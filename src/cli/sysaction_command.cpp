/*
 * Sends one system action, named by the first argument, to the device on the given port. Help,
 * command word, options, port and action name are dealt with in that order, and the port is opened
 * only when all of them hold. The sending runs as a piece of work on that port, which waits
 * briefly and then checks that the port is still open. Success means the request went out, as no
 * answer from the device is awaited.
 */
#include "cli/commands.h"

#include "cli/command_arguments.h"
#include "cli/command_options.h"
#include "cli/command_texts.h"
#include "cli/console.h"
#include "cli/interrupt_watcher.h"
#include "cli/module_port_work.h"
#include "cli/platform_words.h"
#include "sapi/sapi_requests.h"
#include "sapi/sys_action.h"
#include "services/error.h"

#include <QCoroTimer>

#include <chrono>

namespace hv::cli {

namespace {
// Gives the bytes time to leave the port before it is closed.
constexpr std::chrono::milliseconds kSettleAfterSend{100};

void printHelp()
{
    QStringList lines{QStringLiteral("Usage: %1 sysaction <command> -p <port>").arg(platformWords().program),
                      QString(),
                      QStringLiteral("Sends a system action to a Halvorine device."),
                      QString(),
                      QStringLiteral("Options:"),
                      QStringLiteral("  -p, --port    %1 to send the action to.").arg(platformWords().port),
                      QStringLiteral("  -h, --help    Show help for this command."),
                      QString(),
                      QStringLiteral("Available sys actions:")};
    const auto actions = sapi::allSysActions();
    // Two names to a row: five actions would give rows of two, two and one, and the check on i + 1
    // keeps the last row from reading past the end.
    for (std::size_t i = 0; i < actions.size(); i += 2) {
        QString line = QStringLiteral("  ") + sapi::sysActionName(actions[i]).leftJustified(26);
        if (i + 1 < actions.size())
            line += sapi::sysActionName(actions[i + 1]);
        lines << line;
    }
    printLines(lines);
}
} // namespace

QCoro::Task<ExitCode> runSysaction(QStringList args)
{
    // Looked for among all arguments before the first is taken, so "-h" alone is not mistaken for
    // a command word.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        printHelp();
        co_return ExitCode::success;
    }
    if (args.isEmpty()) {
        printErr(QStringLiteral("Error: sysaction requires a <command> argument. Use \"sysaction --help\" for usage."));
        co_return ExitCode::usage;
    }
    // The command must come first: in "-p COM3 name" the "-p" would be taken for it. Removing it
    // leaves only the options for the parser, and the check above guarantees there is something to
    // take.
    const QString word = args.takeFirst();
    CommandOptions options(QStringLiteral("sysaction"));
    options.addValue(QStringLiteral("port"), QLatin1Char('p'), platformWords().port + QStringLiteral(" to send the action to."));
    if (const Step<> parsed = parseCommandArguments(options, args); parsed.ended())
        co_return parsed.exitCode();
    const Step<QString> port = modulePortOption(options, QStringLiteral("--port is required."));
    if (port.ended())
        co_return port.exitCode();
    // Looked up after the port option, so when both are wrong the port is reported first.
    const std::optional<sapi::SysAction> action = sapi::sysActionFromName(word);
    if (!action) {
        printErr(QStringLiteral("Error: unknown sysaction command \"%1\".").arg(word));
        printErr(QStringLiteral("Supported commands:"));
        for (const sapi::SysAction known : sapi::allSysActions())
            printErr(QStringLiteral("  ") + sapi::sysActionName(known));
        co_return ExitCode::usage;
    }

    // One request, sent at once: a Ctrl-C lets it go out and the port close in order.
    const InterruptWatcher interrupts(
        [] { return QStringLiteral("the action under way is sent and its port closed first (a fraction of a second)"); },
        false);
    printOut(QStringLiteral("Sending sysaction %1 to %2...").arg(sapi::sysActionName(*action), *port));
    // The lambda is a coroutine whose captures live in the lambda object and not in the
    // coroutine's frame, so that object must outlive the work. Action and port name are captured
    // as copies.
    QCoro::Task<Step<bool>> sending = runOnModulePort<bool>(
        *port,
        [action = *action, name = *port](sapi::SapiConnection &connection) -> QCoro::Task<bool> {
            sapi::sendSystemAction(connection.channel(), action);
            // The wait belongs inside the work, before it returns, because the port may be closed
            // once the work is done.
            co_await QCoro::sleepFor(kSettleAfterSend);
            // A port that vanished during the wait did not take the action for certain.
            if (!connection.port().isOpen())
                throw hv::Error(QStringLiteral("port %1 closed before the action was sent").arg(name));
            co_return true;
        },
        {QStringLiteral("sysaction failed on %1: %2"), QStringLiteral("failed to send sysaction to %1.")});
    // The interrupt flag is not asked afterwards: a Ctrl-C during the send leaves the exit code to
    // the outcome of the send itself.
    const Step<bool> sent = co_await std::move(sending);
    if (sent.ended())
        co_return sent.exitCode();
    printOut(QStringLiteral("Command sent successfully."));
    co_return ExitCode::success;
}

} // namespace hv::cli
