/*
 * Starts the tool as a child process in private folders, waits for it to end and gathers its
 * output. The ToolRunner methods and runWithPorts() build an environment and fill a Launch,
 * launch() carries it out, and the resulting Ended becomes either a ToolRun through bytesOf() or a
 * CommandResult in runWith(). The first path fails the test on a bad start or a time-out, while
 * the second records this in crashedOrTimedOut for the caller to check. runWith() also reads an
 * exit audit and looks for ports left behind, which makes sense only once the process is gone.
 */
#include "support/tool_runner.h"

#include "support/async_test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv::testing {

namespace {

// A file that is missing and one that is empty both give an empty string, so callers can treat "no
// audit" and "no lock" without a separate check.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// One run of the executable, however it is waited for.
struct Launch {
    // Callers fill this struct by position in braces, so a field inserted in the middle shifts the
    // values of the launch() calls below.
    QStringList arguments;
    QProcessEnvironment environment;
    QString workingDirectory;
    // An empty array is not the same as none: it gives the tool a pipe that is closed at once.
    std::optional<QByteArray> input; // none: standard input is the null device (unless a conversation)
    std::chrono::milliseconds timeout{20000};
    ToolRunner::WhileRunning whileRunning;
    Conversation conversation;
    bool servingEvents = false; // the event loop turns while the tool runs
    bool outputOnTerminal = false; // standard output is a pseudo-terminal (not with the above)
};

// A pseudo-terminal for a child's standard output that passes its bytes unchanged (no "\r"
// added before "\n"): the parent reads the master side.
struct OutputTerminal {
    // -1 means "nothing to close". launch() sets slave back to -1 after closing it, so the
    // destructor does not close a descriptor number twice.
    int master = -1;
    int slave = -1;
    // On false, whatever was opened so far stays in the fields and is closed by the destructor.
    bool open()
    {
        // O_CLOEXEC keeps the tool from inheriting the master side, and O_NOCTTY keeps the
        // terminal from becoming the controlling terminal of the test process.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return false;
        const char *name = ::ptsname(master);
        slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (slave < 0)
            return false;
        termios settings{};
        if (::tcgetattr(slave, &settings) == 0) {
            settings.c_oflag &= ~tcflag_t(OPOST);
            ::tcsetattr(slave, TCSANOW, &settings);
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        return true;
    }
    // What the child wrote so far.
    QByteArray drain(int waitMs) const
    {
        // Waits up to waitMs for the first bytes, then reads until nothing is left. The loop ends
        // because open() made the master non-blocking; a blocking read would hang once the buffer
        // was empty.
        QByteArray bytes;
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, waitMs) <= 0)
            return bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, qsizetype(n));
        }
        return bytes;
    }
    ~OutputTerminal()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
};

// The defaults describe a run that never started. After a time-out `started` is true and
// `finished` stays false, although the process has been killed by then.
struct Ended {
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
    std::chrono::milliseconds duration{0};
    std::chrono::milliseconds afterWatch{0};
    qint64 pid = 0;
};

// Chooses one of the waiting styles (event loop, terminal, conversation, or plain blocking), then
// applies one common ending: note the times, kill a tool that is still running, and collect the
// rest of its output.
Ended launch(const Launch &launch)
{
    Ended ended;
    QProcess tool;
    tool.setProgram(toolPath());
    tool.setArguments(launch.arguments);
    tool.setProcessEnvironment(launch.environment);
    tool.setWorkingDirectory(launch.workingDirectory);
    if (!launch.input && !launch.conversation)
        tool.setStandardInputFile(QProcess::nullDevice());
    OutputTerminal terminal;
    if (launch.outputOnTerminal) {
        if (!terminal.open()) {
            ADD_FAILURE() << "cannot make a pseudo-terminal for the tool's output";
            return ended;
        }
        // The modifier runs in the child before the executable is loaded. dup2() puts the terminal
        // in place of the standard output pipe, and the copy survives the exec because it does not
        // carry the close-on-exec flag.
        const int slave = terminal.slave;
        tool.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
    }
    QElapsedTimer clock;
    clock.start();
    tool.start();
    ended.started = tool.waitForStarted(static_cast<int>(launch.timeout.count()));
    if (!ended.started)
        return ended;
    // Kept now because QProcess reports 0 once the process has ended, and the lock file check
    // needs the pid afterwards.
    ended.pid = tool.processId();
    if (launch.input) {
        tool.write(*launch.input);
        tool.closeWriteChannel();
    }
    if (launch.whileRunning)
        launch.whileRunning(ended.pid);
    // Both this clock and the deadline start after whileRunning returns, so time spent in the
    // callback does not use up the time-out.
    QElapsedTimer sinceWatch;
    sinceWatch.start();
    const QDeadlineTimer deadline(launch.timeout);
    // If the tool has ended already, its finished signal may have passed, and the loop would then
    // sit idle until the timer fires.
    if (launch.servingEvents && tool.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&tool, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&tool, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        // Bounds the loop. If this timer ends it, the tool is still running, so `finished` becomes
        // false and the tool is killed below.
        QTimer::singleShot(std::max<qint64>(0, deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (launch.outputOnTerminal) {
        ::close(terminal.slave);
        // The child has its own copy by now. With this one closed, the terminal hangs up when the
        // tool's side closes.
        terminal.slave = -1;
        // The terminal's buffer is limited, so it is drained while the tool runs; otherwise a tool
        // with much output could block in a write and never end. The short waitForFinished() lets
        // QProcess notice the exit.
        while (tool.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            ended.out += terminal.drain(20);
            tool.waitForFinished(10);
        }
    }
    if (launch.conversation) {
        ToolInput input(tool);
        // The 50 ms wait keeps the loop checking for the tool's end and the deadline even when
        // nothing is printed. The conversation gets the whole output so far, so a prompt split
        // over two reads is still found.
        while (tool.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            tool.waitForReadyRead(50);
            const QByteArray more = tool.readAllStandardOutput();
            if (more.isEmpty())
                continue;
            ended.out += more;
            launch.conversation(QString::fromUtf8(ended.out), input);
        }
    }
    // waitForFinished is false for a process that has already ended.
    ended.finished = tool.state() == QProcess::NotRunning ||
                     (!launch.servingEvents && tool.waitForFinished(static_cast<int>(deadline.remainingTime())));
    // Taken before the kill, so a run that times out shows the time waited and not the time needed
    // to end it.
    ended.duration = std::chrono::milliseconds(clock.elapsed());
    ended.afterWatch = std::chrono::milliseconds(sinceWatch.elapsed());
    if (!ended.finished) {
        tool.kill();
        tool.waitForFinished();
    }
    ended.exitCode = tool.exitCode();
    ended.exitStatus = tool.exitStatus();
    // Appends, because the loops above may have taken the earlier part already; what arrived after
    // their last read is still waiting here.
    if (launch.outputOnTerminal)
        ended.out += terminal.drain(0);
    else
        ended.out += tool.readAllStandardOutput();
    ended.err = tool.readAllStandardError();
    return ended;
}

// The start is checked first, since a run that never started is not finished either and would be
// reported as a time-out. The failures do not stop the test, and the result is returned in either
// case.
ToolRun bytesOf(const Ended &ended, std::chrono::milliseconds timeout)
{
    if (!ended.started)
        ADD_FAILURE() << "cannot start " << toolPath().toStdString();
    else if (!ended.finished)
        ADD_FAILURE() << "tool did not finish within " << timeout.count() << " ms";
    return {ended.exitCode, ended.exitStatus, ended.out, ended.err, ended.duration.count()};
}

} // namespace

QString toolPath()
{
    return QStringLiteral(HALVORINE_TOOL_PATH);
}

// These names must match the paths used in privateFolders() and in the inline folder getters of
// the class.
ToolRunner::ToolRunner()
{
    for (const char *sub : {"home", "data", "config", "cache", "tmp", "empty-release-storage"})
        QDir(m_dir.path()).mkpath(QLatin1String(sub));
}

// Starts from the environment of the test process, so variables such as PATH still reach the tool,
// and then overrides or removes those that would lead to the user's own files or settings.
QProcessEnvironment ToolRunner::privateFolders() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QDir root(m_dir.path());
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.path());
    env.insert(QStringLiteral("TMPDIR"), tempDir());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Tests never reach the real release storage: an empty mirror unless a test names its own.
    env.insert(QStringLiteral("HALVORINE_RELEASE_URL"),
               QUrl::fromLocalFile(root.filePath(QStringLiteral("empty-release-storage"))).toString());
    // Removed so that values set in the developer's shell cannot change a run; a test that wants
    // one sets it through setEnvironment() or, for ports, environment(ports).
    env.remove(QStringLiteral("HALVORINE_SERIAL_PORTS"));
    env.remove(QStringLiteral("HALVORINE_ERROR_REPORTING_DSN"));
    env.remove(QStringLiteral("HALVORINE_CA_FILE"));
    return env;
}

QProcessEnvironment ToolRunner::environment() const
{
    QProcessEnvironment env = privateFolders();
    env.insert(m_extra);
    return env;
}

// Two ports "/dev/a" and "/dev/b" become "/dev/a,/dev/b". An empty list sets the variable to an
// empty value, whereas environment() without ports leaves it out unless setEnvironment() named it.
QProcessEnvironment ToolRunner::environment(const QStringList &ports) const
{
    QProcessEnvironment env = privateFolders();
    env.insert(QStringLiteral("HALVORINE_SERIAL_PORTS"), ports.join(QLatin1Char(',')));
    env.insert(m_extra);
    return env;
}

// Uses `env` as given, so values from setEnvironment() count only if it came from environment().
// The wait blocks this thread without turning its event loop; use runWithPorts() when devices here
// must answer.
ToolRun ToolRunner::runExact(const QStringList &arguments, const QProcessEnvironment &env, const QByteArray &input,
                             int timeoutMs) const
{
    const std::chrono::milliseconds timeout(timeoutMs);
    return bytesOf(launch({arguments, env, path(), input, timeout, {}, {}, false}), timeout);
}

ToolRun runWithPorts(const ToolRunner &runner, const QStringList &arguments, const QStringList &ports, int timeoutMs)
{
    ensureCoreApplication();
    const std::chrono::milliseconds timeout(timeoutMs);
    return bytesOf(launch({arguments, runner.environment(ports), runner.path(), QByteArray(), timeout, {}, {}, true}),
                   timeout);
}

CommandResult ToolRunner::run(const QStringList &arguments, const QStringList &ports, std::chrono::milliseconds timeout,
                              const WhileRunning &whileRunning, const Conversation &conversation) const
{
    return runWith(arguments, ports, timeout, whileRunning, conversation, false);
}

CommandResult ToolRunner::runOnTerminal(const QStringList &arguments, const QStringList &ports,
                                        std::chrono::milliseconds timeout) const
{
    return runWith(arguments, ports, timeout, {}, {}, true);
}

CommandResult ToolRunner::runWith(const QStringList &arguments, const QStringList &ports, std::chrono::milliseconds timeout,
                                  const WhileRunning &whileRunning, const Conversation &conversation, bool onTerminal) const
{
    CommandResult result;
    const QString auditFile = QDir(m_dir.path()).filePath(QStringLiteral("fd-audit.txt"));
    // The runner's folder is reused between runs, so an old audit would otherwise be taken for
    // this run's.
    QFile::remove(auditFile);
    QProcessEnvironment env = environment(ports);
    result.auditAvailable = !QStringLiteral(HALVORINE_FD_AUDIT_PATH).isEmpty();
    // Inserted after environment(ports), so these two values win over inherited ones and over
    // those from setEnvironment().
    if (result.auditAvailable) {
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(HALVORINE_FD_AUDIT_PATH));
        env.insert(QStringLiteral("HALVORINE_TEST_FD_AUDIT_FILE"), auditFile);
    }

    const Ended ended = launch({arguments, env, path(), std::nullopt, timeout, whileRunning, conversation, false, onTerminal});
    result.duration = ended.duration;
    result.afterWatch = ended.afterWatch;
    // Also true when the tool never started. A normal exit with a non-zero code does not count as
    // a crash.
    result.crashedOrTimedOut = !ended.finished || ended.exitStatus != QProcess::NormalExit;
    result.exitCode = ended.exitCode;
    result.out = QString::fromUtf8(ended.out);
    result.err = QString::fromUtf8(ended.err);

    // The "audit done" line tells a run that held no ports from one where the audit did not
    // report. A line "open /dev/pts/3" yields "/dev/pts/3", as the prefix is five characters long.
    const QString audit = readAll(auditFile);
    result.auditRan = audit.contains(QStringLiteral("audit done"));
    for (const QString &line : audit.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("open ")))
            result.portsOpenAtExit.append(line.mid(5));
    }
    result.portsLeftExclusive = portsLeftBehind(ports, ended.pid);
    return result;
}

void ToolInput::write(const QByteArray &bytes)
{
    if (!m_closed)
        m_tool.write(bytes);
}

qint64 ToolInput::pid() const
{
    return m_tool.processId();
}

void ToolInput::close()
{
    if (!m_closed)
        m_tool.closeWriteChannel();
    m_closed = true;
}

QStringList portsLeftBehind(const QStringList &given, qint64 pid)
{
    // A folder of port links (a bench of several products) stands for the links it holds now,
    // in it and one level down, as the tool lists them: those that lead to a terminal (a FIFO
    // there is not opened, which would wake a writer waiting on it).
    QStringList ports;
    for (const QString &port : given) {
        if (!QFileInfo(port).isDir()) {
            ports.append(port);
            continue;
        }
        QDirIterator links(port, QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (links.hasNext()) {
            const QString link = links.next();
            // stat() follows the link, so the test is on its target; a link that leads nowhere
            // fails here and is skipped.
            struct stat facts {};
            if (::stat(QFile::encodeName(link).constData(), &facts) == 0 && S_ISCHR(facts.st_mode))
                ports.append(link);
        }
    }
    QStringList left;
    for (const QString &port : ports) {
        // The lock file is named after the device and not after the link to it. A path that does
        // not exist becomes empty here, fails to open and is reported as "(cannot open)".
        const QString path = QFileInfo(port).canonicalFilePath();
        // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
        // from becoming the controlling terminal.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        int exclusive = 0;
#ifdef TIOCGEXCL
        // Root may open an exclusive tty anyway, so ask for the flag instead of relying on EBUSY.
        if (fd >= 0 && ::ioctl(fd, TIOCGEXCL, &exclusive) != 0)
            exclusive = 1;
#endif
        if (fd < 0 || exclusive != 0)
            left.append(port + (fd < 0 ? QStringLiteral(" (cannot open)") : QStringLiteral(" (exclusive)")));
        if (fd >= 0)
            ::close(fd);
        // The serial library's lock file names the device below /dev with '/' turned into '_'.
        const QString lockName = QStringLiteral("LCK..") + path.mid(5).replace('/', '_');
        // For /dev/pts/3 the file sought in each folder is "LCK..pts_3". One port can be listed
        // more than once, for example as exclusive and as locked.
        for (const char *dir : {"/var/lock", "/run/lock", "/tmp"}) {
            // The lock names its holder's pid on the first line; another program's stale lock is not ours to judge.
            const QString lock = readAll(QDir(QLatin1String(dir)).filePath(lockName));
            // A first line of "  1234" is trimmed and read as 1234. Text that is not a number
            // reads as 0 and so does not match a real pid.
            if (!lock.isEmpty() && (pid == 0 || lock.section('\n', 0, 0).trimmed().toLongLong() == pid))
                left.append(port + QStringLiteral(" (lock file in %1)").arg(QLatin1String(dir)));
        }
    }
    return left;
}

// An existing file is replaced. The folder part of `name` must exist already, since it is not
// created here.
QString writeFileIn(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(dir.path()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

QString padded(const QString &text, int width)
{
    return text.leftJustified(width, ' ', false);
}

} // namespace hv::testing
