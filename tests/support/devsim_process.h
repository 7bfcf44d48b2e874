#pragma once

// halvorine_devsim as a process: the simulated modules the real executable (or a library under
// test) talks to on pseudo-terminals.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

class QProcess;

namespace hv::testing {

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

} // namespace hv::testing
