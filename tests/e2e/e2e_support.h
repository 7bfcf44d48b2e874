#pragma once

#include "support/qt_printers.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>

class QProcess;

namespace hv::e2e {

using namespace std::chrono_literals;

// A running halvorine_devsim: started with the given arguments, recording into its own folder,
// stopped with SIGTERM when it goes out of scope.
class DevSim {
public:
    explicit DevSim(const QStringList &arguments);
    ~DevSim();
    DevSim(const DevSim &) = delete;
    DevSim &operator=(const DevSim &) = delete;

    // Empty when the simulator did not come up; error() says why.
    const QStringList &ports() const { return m_ports; }
    QString error() const { return m_error; }
    QString recordDir() const { return m_record.path(); }
    // What port `index` recorded so far (see the simulator's --record).
    QString log(int index) const;
    QStringList logLines(int index, const QString &containing) const;
    // logLines, after waiting up to `patience` for at least `count` of them: the simulator may
    // take note of the last bytes a program sent just before it ended a moment later.
    QStringList waitForLines(int index, const QString &containing, int count = 1,
                             std::chrono::milliseconds patience = 2s) const;
    QByteArray recordedImage(int index, int target) const;
    // Ports that, as the simulator saw it, are still held open by someone, after waiting up to
    // `patience` for the simulator to take note of closes.
    QStringList portsHeldOpen(std::chrono::milliseconds patience = 1s) const;
    // The signal (SIGTERM unless told), then wait; the exit code, or -1 when it had to be killed.
    int stop(int signal = 15, std::chrono::milliseconds patience = 5s);

private:
    QTemporaryDir m_record;
    std::unique_ptr<QProcess> m_process;
    QStringList m_ports;
    QString m_error;
};

// Writes a scenario file for the simulator into a folder that lives as long as this object.
class ScenarioFile {
public:
    explicit ScenarioFile(const QByteArray &json);
    QString path() const;

private:
    QTemporaryDir m_dir;
};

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

// Runs the real halvorine_update_tool with a private HOME and XDG folders and
// HALVORINE_SERIAL_PORTS set to `ports`, and checks afterwards that no port was left open.
class ToolRunner {
public:
    // Called with the tool's pid once it has started, before the runner waits for its end: waits
    // for a fault on the module's side, sends signals. CommandResult::afterWatch is timed from
    // its return.
    using WhileRunning = std::function<void(qint64 pid)>;

    ToolRunner();
    // Standard input is empty, unless a `conversation` is given: then it is a pipe the
    // conversation writes and closes.
    CommandResult run(const QStringList &arguments, const QStringList &ports,
                      std::chrono::milliseconds timeout = 30s, const WhileRunning &whileRunning = {},
                      const Conversation &conversation = {}) const;
    QProcessEnvironment environment(const QStringList &ports) const;
    // A variable for every later run (set after the private folders and ports, so it wins).
    void setEnvironment(const QString &name, const QString &value) { m_extra.insert(name, value); }
    // The runs' temporary folder (TMPDIR).
    QString tempDir() const;

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_extra;
};

// Ports (of `ports`) that are still in exclusive mode or carry a lock file (of process `pid`, or of
// anyone when 0): what a port left open by a process that has ended looks like, since the
// simulator itself keeps every pty alive.
QStringList portsLeftBehind(const QStringList &ports, qint64 pid = 0);

// Writes `bytes` to the file `name` in `dir`; its path, or empty when it could not be written.
QString writeFileIn(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes);

// "text" padded with spaces to `width`, never cut (the tool's column rule).
QString padded(const QString &text, int width);

} // namespace hv::e2e
