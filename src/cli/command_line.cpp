#include "cli/command_line.h"

#include "cli/commands.h"
#include "cli/console.h"
#include "halvorine/build_settings.h"
#include "services/logging_service.h"

#include <QCoro/QCoroTask>

namespace hv::cli {

using services::LogLevel;

namespace {
// The levels "-v" accepts; "off" is a threshold, not a level one asks to see.
std::optional<LogLevel> verboseLevel(const QString &word)
{
    static const QStringList names{QStringLiteral("all"),  QStringLiteral("finest"),  QStringLiteral("finer"),
                                   QStringLiteral("fine"), QStringLiteral("info"),    QStringLiteral("warning"),
                                   QStringLiteral("severe")};
    const QString lower = word.toLower();
    if (!names.contains(lower))
        return std::nullopt;
    return services::levelFromName(lower);
}

void setConsoleLogging(QStringList &args)
{
    auto &logging = services::LoggingService::instance();
    const qsizetype at = args.indexOf(QStringLiteral("-v"));
    if (at < 0) {
        logging.setConsoleLevel(LogLevel::Off);
        logging.setConsoleEcho(false);
        return;
    }
    args.removeAt(at);
    LogLevel level = LogLevel::Info;
    if (at < args.size()) {
        if (const auto given = verboseLevel(args[at])) {
            level = *given;
            args.removeAt(at);
        }
    }
    logging.setConsoleLevel(level);
    logging.setConsoleEcho(true);
}
} // namespace

std::optional<ExitCode> runCommandLine(QStringList args)
{
    if (args.isEmpty())
        return std::nullopt;
    if (args.contains(QStringLiteral("--version"))) {
        printOut(QStringLiteral("halvorine_update_tool %1").arg(QLatin1String(build::kAppVersion)));
        return ExitCode::success;
    }
    setConsoleLogging(args);
    if (args.isEmpty()) {
        printErr(QStringLiteral("Error: no command provided. Use --help for usage."));
        return ExitCode::usage;
    }
    const QString word = args.takeFirst();
    // A JSON document or stream on standard output stays pure: log lines go to standard error.
    static const QStringList jsonCommands{QStringLiteral("scan"), QStringLiteral("query"), QStringLiteral("update")};
    services::LoggingService::instance().setConsoleEchoToStandardError(jsonCommands.contains(word) &&
                                                                       args.contains(QStringLiteral("--json")));
    if (word == QLatin1String("help") || word == QLatin1String("-h") || word == QLatin1String("--help")) {
        writeOut(usageText());
        return ExitCode::success;
    }
    using Command = QCoro::Task<ExitCode> (*)(QStringList);
    static const std::pair<const char *, Command> commands[] = {
        {"scan", &runScan},         {"query", &runQuery}, {"sysaction", &runSysaction},
        {"releases", &runReleases}, {"flash", &runFlash},     {"update", &runUpdate},
    };
    for (const auto &[name, run] : commands) {
        if (word == QLatin1String(name))
            return QCoro::waitFor(run(args));
    }
    printErr(QStringLiteral("Error: unknown command \"%1\".").arg(word));
    printErr(QStringLiteral("Use --help for usage."));
    return ExitCode::usage;
}

} // namespace hv::cli
