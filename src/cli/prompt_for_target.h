#pragma once

#include "registry/project_ids.h"

#include <QString>
#include <QTextStream>

#include <optional>

namespace hv::cli {

// Chooses the target a firmware goes to: from the --target option, the only compatible target,
// or by asking on standard input. None when nothing valid was chosen; the reason has then been
// printed to standard error.
std::optional<registry::HalvorineProjectIds> promptForTarget(registry::HalvorineProjectIds firmware,
                                                             std::optional<QString> targetOption);

// The same, reading the answers from the given stream.
std::optional<registry::HalvorineProjectIds> promptForTarget(registry::HalvorineProjectIds firmware,
                                                             std::optional<QString> targetOption,
                                                             QTextStream &input);

} // namespace hv::cli
