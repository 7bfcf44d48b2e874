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
// The module project ids with their names, printed by "help targets".
QString targetsText();
// The levels "-v" accepts ("off" is a threshold, not a level one asks to see).
QStringList logLevelWords();
// The word of `known` nearest to `word` when it is close enough to be a slip of the keyboard
// (a letter or two off, or another case), else none.
std::optional<QString> nearestWord(const QString &word, const QStringList &known);

} // namespace hv::cli
