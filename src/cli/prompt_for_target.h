#pragma once

#include "cli/command_step.h"
#include "registry/project_ids.h"

#include <QString>
#include <QTextStream>

#include <optional>

namespace hv::cli {

// Chooses the target a firmware goes to: from the --target option, the only compatible target,
// or by asking on standard input. Ends the command (ExitCode::usage) when nothing valid was
// chosen; the reason has then been printed to standard error.
Step<registry::HalvorineProjectIds> promptForTarget(registry::HalvorineProjectIds firmware,
                                                   std::optional<QString> targetOption);

// The same, reading the answers from the given stream.
Step<registry::HalvorineProjectIds> promptForTarget(registry::HalvorineProjectIds firmware,
                                                   std::optional<QString> targetOption,
                                                   QTextStream &input);

} // namespace hv::cli
