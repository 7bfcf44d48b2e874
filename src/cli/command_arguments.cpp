/*
 * Gives commands one shared way to parse their options, ending early with an exit code where
 * needed, and one layout for their help.
 */
#include "cli/command_arguments.h"

#include "cli/console.h"

namespace hv::cli {

Step<> parseCommandArguments(CommandOptions &options, const QStringList &args, const std::function<void()> &printHelp)
{
    if (const auto problem = options.parse(args)) {
        printErr(QStringLiteral("Error: %1").arg(*problem));
        return Ended{ExitCode::usage};
    }
    // Without a printHelp the option is not even looked up.
    if (printHelp && options.isSet(QStringLiteral("help"))) {
        printHelp();
        return Ended{ExitCode::success};
    }
    return {};
}

void printCommandHelp(const QString &usage, const QString &description, const CommandOptions &options)
{
    printLines({usage, QString(), description, QString(), options.listing()});
}

} // namespace hv::cli
