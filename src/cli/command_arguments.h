#pragma once

#include "cli/command_options.h"
#include "cli/command_step.h"

#include <QStringList>

#include <functional>

namespace hv::cli {

// The start every command with options shares: a parse problem prints "Error: {problem}" and ends
// the command with ExitCode::usage; "--help" (when the command declares it) prints the help and
// ends it with ExitCode::success. Otherwise the command goes on with its options.
Step<> parseCommandArguments(CommandOptions &options, const QStringList &args, const std::function<void()> &printHelp = {});

// A command's help: its usage line, a blank line, what it does, a blank line and its options.
void printCommandHelp(const QString &usage, const QString &description, const CommandOptions &options);

} // namespace hv::cli
