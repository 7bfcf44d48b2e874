#pragma once

#include "cli/command_options.h"
#include "cli/command_step.h"
#include "cli/command_texts.h"
#include "cli/console.h"
#include "cli/port_open_cause.h"
#include "sapi/run_on_port.h"
#include "services/logger_names.h"

#include <QCoroTask>
#include <QString>


namespace hv::cli {

// The --port of a command that works on one module: ends the command (ExitCode::usage) with
// "Error: {missingLine}" when it was not given, and when it is empty.
inline Step<QString> modulePortOption(const CommandOptions &options, const QString &missingLine)
{
    const std::optional<QString> port = options.value(QStringLiteral("port"));
    if (!port) {
        printErr(QStringLiteral("Error: ") + missingLine);
        return Ended{ExitCode::usage};
    }
    if (port->trimmed().isEmpty()) {
        printErr(QStringLiteral("Error: ") + kPortEmpty);
        return Ended{ExitCode::usage};
    }
    return *port;
}

// What a command says when the module behind its port could not be reached or did not answer.
struct PortFailureText {
    QString log;       // WARNING on logger CLI; %1 the port, %2 the failure's technical text
    QString errorLine; // standard error after "Error: "; %1 the port
};

// The start of every command that works on one SAPI module's port: opens it (921600 8N1), runs
// `work`, closes it on every path, and on failure logs and prints `failureText` and ends the
// command with ExitCode::deviceUnreachable. A port that never opened was sent nothing: the error
// leads with the open failure instead ("cannot open port {port}: {reason}"), and a permission
// problem's hint follows on the next line.
template <typename T>
QCoro::Task<Step<T>> runOnModulePort(QString port, sapi::PortWork<T> work, PortFailureText failureText)
{
    // Named, not awaited as a temporary: g++ 12 destroys owning temporaries of a co_await twice.
    QCoro::Task<sapi::PortOutcome<T>> attempt =
        sapi::runOnPort<T>([port] { return sapi::SapiConnection::openSapi(port); }, std::move(work));
    sapi::PortOutcome<T> outcome = co_await std::move(attempt);
    if (!outcome.value) {
        services::logger(services::LoggerName::cli).warning(failureText.log.arg(port, outcome.failure));
        if (const auto failed = portOpenErrorOf(outcome.error)) {
            printErr(QStringLiteral("Error: ") + failed->causeLine());
            if (!failed->failure().hint.isEmpty())
                printErr(failed->failure().hint);
        } else {
            printErr(QStringLiteral("Error: ") + failureText.errorLine.arg(port));
        }
        co_return Ended{ExitCode::deviceUnreachable};
    }
    co_return std::move(*outcome.value);
}

} // namespace hv::cli
