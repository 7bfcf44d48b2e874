/*
 * Runs the real executable as a child process and hands back its exit code and output for tests to
 * compare. A home object owns a temporary folder, builds an environment that points the tool's
 * folders into it, and starts the tool there. Runs made through the same object share that folder,
 * so files left by one are seen by the next.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace hv::testing {

// What one run of the real executable produced.
struct ToolRun {
    // The defaults describe a failure, so a tool that never started can't be taken for one that
    // exited with 0.
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

// The variable must name the build folder; when it is unset the path starts at /src and the start
// fails.
inline QString toolPath()
{
    return qEnvironmentVariable("HALVORINE_TEST_BIN_DIR") + QStringLiteral("/src/app/halvorine_update_tool");
}

// A private HOME with its own data, config and download folders, so runs leave the user's alone.
class ToolHome {
public:
    ToolHome() { QDir(m_dir.path()).mkpath(QStringLiteral("home")); }

    QString path() const { return m_dir.path(); }
    QString dataDir() const { return m_dir.path() + QStringLiteral("/data"); }
    QString configDir() const { return m_dir.path() + QStringLiteral("/config"); }
    QString appDataDir() const { return dataDir() + QStringLiteral("/Halvorine/halvorine_update_tool"); }
    QString logFile() const { return appDataDir() + QStringLiteral("/logs/app.log"); }

    // Starts from the caller's environment, so things like PATH still work, then overrides the
    // folders. The two removed variables would otherwise carry the machine's own settings into the
    // tool.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path() + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("HALVORINE_ERROR_REPORTING_DSN"));
        env.remove(QStringLiteral("HALVORINE_CA_FILE"));
        return env;
    }

    // Runs the executable with a hard time-out; stdin gets `input` and is then closed.
    ToolRun run(const QStringList &args, const QProcessEnvironment &env, const QByteArray &input = {},
                int timeoutMs = 20000) const
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_dir.path());
        process.start(toolPath(), args);
        if (!process.waitForStarted(timeoutMs)) {
            ADD_FAILURE() << "cannot start " << toolPath().toStdString();
            return {};
        }
        process.write(input);
        // Closing takes effect after the pending input is written; the tool then reads end of file
        // instead of waiting for more.
        process.closeWriteChannel();
        if (!process.waitForFinished(timeoutMs)) {
            // The second wait collects the killed process. The output gathered so far is still
            // returned, which helps explain the time-out.
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "tool did not finish within " << timeoutMs << " ms";
        }
        return {process.exitCode(), process.exitStatus(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }
    ToolRun run(const QStringList &args) const { return run(args, environment()); }

private:
    // Deleted together with this object, so read logs and data files while it is still alive.
    QTemporaryDir m_dir;
};

} // namespace hv::testing
