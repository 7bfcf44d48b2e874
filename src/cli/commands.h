#pragma once

#include "cli/exit_code.h"

#include <QCoro/QCoroTask>
#include <QStringList>

namespace hv::cli {

// The commands of the command line. Each takes the arguments after its command word and
// returns the exit code; each is defined in its own <name>_command.cpp.
QCoro::Task<ExitCode> runScan(QStringList args);
QCoro::Task<ExitCode> runQuery(QStringList args);
QCoro::Task<ExitCode> runSysaction(QStringList args);
QCoro::Task<ExitCode> runFlash(QStringList args);
QCoro::Task<ExitCode> runReleases(QStringList args);
QCoro::Task<ExitCode> runUpdate(QStringList args);

} // namespace hv::cli
