#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

namespace hv::cli {

// The commands of the command line. Each takes the arguments after its command word and
// returns the process exit code; each is defined in its own <name>_command.cpp.
QCoro::Task<int> runScan(QStringList args);
QCoro::Task<int> runQuery(QStringList args);
QCoro::Task<int> runSysaction(QStringList args);
QCoro::Task<int> runFlash(QStringList args);
QCoro::Task<int> runReleases(QStringList args);
QCoro::Task<int> runUpdate(QStringList args);

} // namespace hv::cli
