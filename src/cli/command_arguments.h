#pragma once

#include "cli/command_options.h"
#include "cli/exit_code.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace hv::cli {

// The start every command with options shares: a parse problem prints "Error: {problem}" and ends
// the command with ExitCode::usage; "--help" (when the command declares it) prints the help and
// ends it with ExitCode::success. Nothing returned: the command goes on with its options.
std::optional<ExitCode> parseCommandArguments(CommandOptions &options, const QStringList &args,
                                              const std::function<void()> &printHelp = {});

// A command's help: its usage line, a blank line, what it does, a blank line and its options.
void printCommandHelp(const QString &usage, const QString &description, const CommandOptions &options);

} // namespace hv::cli
