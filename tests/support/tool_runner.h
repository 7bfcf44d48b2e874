#pragma once

// The one runner of the real halvorine_update_tool: a private HOME and XDG folders, the
// environment of a run, and the run itself, blocking or while this process plays devices.

#include "support/qt_printers.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace hv::testing {

using namespace std::chrono_literals;

QString toolPath();

// What one run produced, byte for byte (for checks of exact output).
struct ToolRun {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
};

// What one run against simulated ports produced, with what it left behind on them.
struct CommandResult {
    int exitCode = -1;
    bool crashedOrTimedOut = false;
    QString out;
    QString err;
    std::chrono::milliseconds duration{0};
    std::chrono::milliseconds afterWatch{0}; // from the end of run()'s `whileRunning` to the tool's end
    bool auditAvailable = false;    // the exit audit works on this system (Linux)
    bool auditRan = false;          // the exit audit saw the process end
    QStringList portsOpenAtExit;    // simulated ports the process still held when it ended
    QStringList portsLeftExclusive; // ports left in exclusive mode or locked after the process ended
};

// The tool's standard input while a Conversation talks to it.
class ToolInput {
public:
    explicit ToolInput(QProcess &tool) : m_tool(tool) {}
    void write(const QByteArray &bytes);
    // End of input, as a user's Ctrl-D or a script's closed pipe.
    void close();
    bool closed() const { return m_closed; }
    // The tool's process id, for a signal at a chosen moment.
    qint64 pid() const;

private:
    QProcess &m_tool;
    bool m_closed = false;
};

// Reads what the tool printed on its standard output so far (called each time more arrives) and
// answers on its standard input.
using Conversation = std::function<void(const QString &outSoFar, ToolInput &input)>;

// Runs the real executable in a private HOME with its own data, config, cache and temporary
// folders, so runs leave the user's alone; release storage is an empty local mirror unless a run
// names its own, and no serial port is listed unless a run names them.
class ToolRunner {
public:
    // Called with the tool's pid once it has started, before the runner waits for its end: waits
    // for a fault on the module's side, sends signals. CommandResult::afterWatch is timed from
    // its return.
    using WhileRunning = std::function<void(qint64 pid)>;

    ToolRunner();

    QString path() const { return m_dir.path(); }
    QString dataDir() const { return m_dir.path() + QStringLiteral("/data"); }
    QString configDir() const { return m_dir.path() + QStringLiteral("/config"); }
    QString appDataDir() const { return dataDir() + QStringLiteral("/Halvorine/halvorine_update_tool"); }
    QString logFile() const { return appDataDir() + QStringLiteral("/logs/app.log"); }
    // The runs' temporary folder (TMPDIR).
    QString tempDir() const { return m_dir.path() + QStringLiteral("/tmp"); }

    QProcessEnvironment environment() const;
    // With HALVORINE_SERIAL_PORTS set to `ports`.
    QProcessEnvironment environment(const QStringList &ports) const;
    // A variable for every later environment (set after the private folders and ports, so it wins).
    void setEnvironment(const QString &name, const QString &value) { m_extra.insert(name, value); }

    // A run whose output is kept byte for byte, with a hard time-out (a failure of the test when
    // it passes); standard input gets `input` and is then closed.
    ToolRun runExact(const QStringList &arguments, const QProcessEnvironment &env, const QByteArray &input = {},
                     int timeoutMs = 20000) const;
    ToolRun runExact(const QStringList &arguments) const { return runExact(arguments, environment()); }

    // A run against `ports` that checks afterwards that none was left open. Standard input is
    // empty, unless a `conversation` is given: then it is a pipe the conversation writes and closes.
    CommandResult run(const QStringList &arguments, const QStringList &ports, std::chrono::milliseconds timeout = 30s,
                      const WhileRunning &whileRunning = {}, const Conversation &conversation = {}) const;

    // run() with standard output on a pseudo-terminal, as a user at a terminal sees it: the tool
    // draws its live lines; the bytes come back unchanged (no "\r" added before each "\n").
    CommandResult runOnTerminal(const QStringList &arguments, const QStringList &ports,
                                std::chrono::milliseconds timeout = 30s) const;

private:
    QProcessEnvironment privateFolders() const;
    CommandResult runWith(const QStringList &arguments, const QStringList &ports, std::chrono::milliseconds timeout,
                          const WhileRunning &whileRunning, const Conversation &conversation, bool onTerminal) const;

    QTemporaryDir m_dir;
    QProcessEnvironment m_extra;
};

// Runs the real executable against `ports` while this process plays the devices on them on
// pseudo-terminals: the event loop keeps turning, so they answer. Standard input is closed.
ToolRun runWithPorts(const ToolRunner &runner, const QStringList &arguments, const QStringList &ports,
                     int timeoutMs = 20000);

// Ports (of `ports`) that are still in exclusive mode or carry a lock file (of process `pid`, or of
// anyone when 0): what a port left open by a process that has ended looks like, since the
// simulator itself keeps every pty alive.
QStringList portsLeftBehind(const QStringList &ports, qint64 pid = 0);

// Writes `bytes` to the file `name` in `dir`; its path, or empty when it could not be written.
QString writeFileIn(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes);

// "text" padded with spaces to `width`, never cut (the tool's column rule).
QString padded(const QString &text, int width);

} // namespace hv::testing
