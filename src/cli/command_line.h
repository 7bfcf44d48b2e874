#pragma once

#include "cli/exit_code.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace hv::cli {

// Runs the command line: global options, version, usage, and the command named by the first
// argument. Returns the exit code, or none when the argument list is empty (desktop mode).
// A command runs to completion on the event loop before this returns.
std::optional<ExitCode> runCommandLine(QStringList args);

// The usage text printed by "help", every line ending in "\n".
QString usageText();

} // namespace hv::cli
