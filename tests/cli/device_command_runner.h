/*
 * Starts the tool with the given port list in its environment, waits in a nested event loop, and
 * returns exit code, output and elapsed time. Callbacks of this process keep running during that
 * wait, so devices must be set up before the call.
 */
#pragma once

// Runs the real executable while this process plays devices on pseudo-terminals: the tool runs
// asynchronously so the test's event loop keeps answering on the ptys.

#include "cli/run_tool.h"
#include "support/async_test_support.h"
#include "support/qt_printers.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <ostream>

namespace hv::testing {

struct DeviceToolRun : ToolRun {
    qint64 elapsedMs = 0;
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
};

inline DeviceToolRun runWithPorts(const ToolHome &home, const QStringList &args, const QStringList &ports,
                                  int timeoutMs = 20000)
{
    ensureCoreApplication();
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("HALVORINE_SERIAL_PORTS"), ports.join(QLatin1Char(',')));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    QEventLoop loop;
    // The loop ends on whichever comes first: the process finishing, a process error, or the
    // time-out.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QElapsedTimer stopwatch;
    stopwatch.start();
    process.start(toolPath(), args);
    // Closing standard input gives a prompt in the tool an end of input instead of an endless
    // wait.
    process.closeWriteChannel();
    loop.exec();
    DeviceToolRun run;
    run.elapsedMs = stopwatch.elapsed();
    // Still running here means the time-out struck; the process is killed and reaped before its
    // results are read.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "tool did not finish within " << timeoutMs << " ms";
    }
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace hv::testing
