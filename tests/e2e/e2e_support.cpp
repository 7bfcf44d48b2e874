/*
 * Runs two kinds of child process for the end-to-end tests: a device simulator, whose logs are
 * read back from its record folder, and the update tool, whose output, timing and port handling
 * are gathered into one CommandResult. The simulator must announce its ports first; a test then
 * hands them to the tool, which receives them through an environment variable along with a home
 * folder of its own. After the tool has ended, its ports are also examined from outside for
 * exclusive flags and lock files.
 */
#include "e2e/e2e_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QUrl>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace hv::e2e {

namespace {

constexpr auto kStartPatience = 10s;
// The simulator's ready line is this prefix and a comma-separated list:
// "HALVORINE_SERIAL_PORTS=/dev/pts/3,/dev/pts/4" gives two ports.
const QString kReadyPrefix = QStringLiteral("HALVORINE_SERIAL_PORTS=");

// A file that is missing or cannot be opened reads as empty text, so a log not yet created simply
// has no lines.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Does not throw on failure: the port list stays empty and m_error holds the reason, so callers
// check the number of ports before using them.
DevSim::DevSim(const QStringList &arguments) : m_process(std::make_unique<QProcess>())
{
    m_process->setProgram(QStringLiteral(HALVORINE_DEVSIM_PATH));
    m_process->setArguments(QStringList(arguments) << QStringLiteral("--record") << m_record.path());
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // Nobody reads the simulator while a test runs; a full pipe must never stall it.
    const QString errors = QDir(m_record.path()).filePath(QStringLiteral("devsim.stderr"));
    m_process->setStandardErrorFile(errors);
    m_process->start();
    if (!m_process->waitForStarted()) {
        m_error = QStringLiteral("halvorine_devsim did not start: ") + m_process->errorString();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray seen;
    while (std::chrono::milliseconds(clock.elapsed()) < kStartPatience) {
        // canReadLine is true only for a complete line, so a ready line arriving in pieces is
        // never parsed half. Other lines are kept for the error message.
        while (m_process->canReadLine()) {
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            seen += line.toUtf8() + '\n';
            if (line.startsWith(kReadyPrefix)) {
                m_ports = line.mid(kReadyPrefix.size()).split(',', Qt::SkipEmptyParts);
                return;
            }
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
        m_process->waitForReadyRead(100);
    }
    m_error = QStringLiteral("halvorine_devsim gave no ready line; stdout: %1 stderr: %2").arg(QString::fromUtf8(seen), readAll(errors));
}

DevSim::~DevSim()
{
    stop();
}

// Returns the exit code, or -1 if the process crashed, died by the signal or had to be killed. A
// process that has already ended is not signalled, so the destructor may call this after a test
// has done so.
int DevSim::stop(int signal, std::chrono::milliseconds patience)
{
    if (m_process->state() == QProcess::NotRunning)
        return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    ::kill(static_cast<pid_t>(m_process->processId()), signal);
    if (m_process->waitForFinished(static_cast<int>(patience.count())))
        return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    m_process->kill();
    m_process->waitForFinished();
    return -1;
}

QString DevSim::log(int index) const
{
    return readAll(QDir(m_record.path()).filePath(QStringLiteral("port%1.log").arg(index)));
}

// Reads the log file afresh on every call, so the result shows its state at that moment.
QStringList DevSim::logLines(int index, const QString &containing) const
{
    QStringList lines;
    for (const QString &line : log(index).split('\n', Qt::SkipEmptyParts)) {
        if (line.contains(containing))
            lines.append(line);
    }
    return lines;
}

// When patience runs out it returns whatever matches exist, possibly fewer than count, so callers
// have to check the size.
QStringList DevSim::waitForLines(int index, const QString &containing, int count, std::chrono::milliseconds patience) const
{
    QElapsedTimer clock;
    clock.start();
    QStringList lines = logLines(index, containing);
    while (lines.size() < count && std::chrono::milliseconds(clock.elapsed()) < patience) {
        QThread::msleep(20);
        lines = logLines(index, containing);
    }
    return lines;
}

QStringList DevSim::portsHeldOpen(std::chrono::milliseconds patience) const
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QStringList held;
        for (int i = 0; i < m_ports.size(); ++i) {
            // Counts cover the simulator's lifetime. A port never opened has 0 and 0 and passes;
            // one opened twice and closed once is reported.
            const auto opened = logLines(i, QStringLiteral("port opened")).size();
            const auto closed = logLines(i, QStringLiteral("port closed")).size();
            if (opened != closed)
                held.append(QStringLiteral("%1 (opened %2 times, closed %3 times)").arg(m_ports[i]).arg(opened).arg(closed));
        }
        if (held.isEmpty() || std::chrono::milliseconds(clock.elapsed()) >= patience)
            return held;
        QThread::msleep(20);
    }
}

// A missing recording and an empty one both come back as an empty array.
QByteArray DevSim::recordedImage(int index, int target) const
{
    QFile file(QDir(m_record.path()).filePath(QStringLiteral("port%1-target%2.bin").arg(index).arg(target)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ScenarioFile::ScenarioFile(const QByteArray &json)
{
    QFile file(path());
    if (file.open(QIODevice::WriteOnly))
        file.write(json);
}

QString ScenarioFile::path() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("scenario.json"));
}

ToolRunner::ToolRunner()
{
    // These are the folders environment() points the XDG variables and TMPDIR at, so they exist
    // before the first run.
    for (const char *sub : {"data", "config", "cache", "tmp"})
        QDir(m_home.path()).mkpath(QLatin1String(sub));
}

QProcessEnvironment ToolRunner::environment(const QStringList &ports) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QDir home(m_home.path());
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("HALVORINE_SERIAL_PORTS"), ports.join(','));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Tests never reach the real release storage: an empty mirror unless a test names its own.
    env.insert(QStringLiteral("HALVORINE_RELEASE_URL"), QUrl::fromLocalFile(home.filePath(QStringLiteral("no-release-storage"))).toString());
    env.remove(QStringLiteral("HALVORINE_CA_FILE"));
    // Inserted last, so a test's own settings override the defaults above, the release URL
    // included.
    env.insert(m_extra);
    return env;
}

QString ToolRunner::tempDir() const
{
    return QDir(m_home.path()).filePath(QStringLiteral("tmp"));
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
    // The flag makes a second close do nothing and lets write() drop bytes that come after the
    // channel was closed.
    if (!m_closed)
        m_tool.closeWriteChannel();
    m_closed = true;
}

CommandResult ToolRunner::run(const QStringList &arguments, const QStringList &ports,
                              std::chrono::milliseconds timeout, const WhileRunning &whileRunning,
                              const Conversation &conversation) const
{
    CommandResult result;
    const QString auditFile = QDir(m_home.path()).filePath(QStringLiteral("fd-audit.txt"));
    // Runs share the home folder, so an audit left by an earlier run would otherwise be read as
    // this one's.
    QFile::remove(auditFile);
    QProcessEnvironment env = environment(ports);
    result.auditAvailable = !QStringLiteral(HALVORINE_FD_AUDIT_PATH).isEmpty();
    if (result.auditAvailable) {
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(HALVORINE_FD_AUDIT_PATH));
        env.insert(QStringLiteral("HALVORINE_FD_AUDIT_FILE"), auditFile);
    }

    QProcess tool;
    tool.setProgram(QStringLiteral(HALVORINE_TOOL_PATH));
    tool.setArguments(arguments);
    tool.setProcessEnvironment(env);
    // With the null device as input the tool sees end of file at once instead of waiting on a pipe
    // nobody writes to.
    if (!conversation)
        tool.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    tool.start();
    const bool started = tool.waitForStarted();
    // Taken while the process runs, since QProcess gives 0 once it has ended; the lock file check
    // below still needs it.
    const qint64 pid = tool.processId();
    if (started && whileRunning)
        whileRunning(pid);
    QElapsedTimer sinceWatch;
    sinceWatch.start();
    QString out;
    // Starts only after whileRunning has returned, so time spent in the callback does not count
    // against the timeout.
    const QDeadlineTimer deadline(timeout);
    if (started && conversation) {
        ToolInput input(tool);
        while (tool.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            tool.waitForReadyRead(50);
            const QByteArray more = tool.readAllStandardOutput();
            if (more.isEmpty())
                continue;
            out += QString::fromUtf8(more);
            // The conversation gets the whole output so far, not just the new piece, and is called
            // only when something new arrived.
            conversation(out, input);
        }
    }
    // waitForFinished is false for a process that has already ended.
    const bool finished = started && (tool.state() == QProcess::NotRunning ||
                                      tool.waitForFinished(static_cast<int>(deadline.remainingTime())));
    result.duration = std::chrono::milliseconds(clock.elapsed());
    result.afterWatch = std::chrono::milliseconds(sinceWatch.elapsed());
    if (!finished) {
        tool.kill();
        tool.waitForFinished();
    }
    result.crashedOrTimedOut = !finished || tool.exitStatus() != QProcess::NormalExit;
    result.exitCode = tool.exitCode();
    result.out = out + QString::fromUtf8(tool.readAllStandardOutput());
    result.err = QString::fromUtf8(tool.readAllStandardError());

    const QString audit = readAll(auditFile);
    result.auditRan = audit.contains(QStringLiteral("audit done"));
    for (const QString &line : audit.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("open ")))
            result.portsOpenAtExit.append(line.mid(5));
    }
    // Has to come after the process has ended, as a running tool may rightly hold its ports.
    result.portsLeftExclusive = portsLeftBehind(ports, pid);
    return result;
}

// Lists ports that cannot be opened, are still exclusive or have a lock file held by `pid`; with
// pid 0 any non-empty lock counts.
QStringList portsLeftBehind(const QStringList &given, qint64 pid)
{
    // A folder of port links (a bench of several products) stands for the links it holds now,
    // in it and one level down, as the tool lists them.
    QStringList ports;
    for (const QString &port : given) {
        if (!QFileInfo(port).isDir()) {
            ports.append(port);
            continue;
        }
        QDirIterator links(port, QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (links.hasNext())
            ports.append(links.next());
    }
    QStringList left;
    for (const QString &port : ports) {
        const QString path = QFileInfo(port).canonicalFilePath();
        // O_NOCTTY keeps the port from becoming the controlling terminal and O_NONBLOCK keeps the
        // open from waiting for a carrier. A port that no longer exists has an empty canonical
        // path, so it fails here and is listed.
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
        for (const char *dir : {"/var/lock", "/run/lock", "/tmp"}) {
            // The lock names its holder's pid on the first line; another program's stale lock is not ours to judge.
            const QString lock = readAll(QDir(QLatin1String(dir)).filePath(lockName));
            if (!lock.isEmpty() && (pid == 0 || lock.section('\n', 0, 0).trimmed().toLongLong() == pid))
                left.append(port + QStringLiteral(" (lock file in %1)").arg(QLatin1String(dir)));
        }
    }
    return left;
}

// Returns the full path, or an empty string if the file could not be opened or took fewer bytes
// than given.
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

} // namespace hv::e2e
