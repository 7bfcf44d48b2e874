/*
 * Runs the simulator as a child process and reads its results from a temporary record folder. The
 * constructor blocks until a ready line on stdout names the ports, or fills the error text. From
 * then on the log and image queries take nothing from the process: they reread the files in the
 * folder, and the waiting ones poll those files. The destructor stops the process before the
 * folder member is removed.
 */
#include "support/devsim_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>

namespace hv::testing {

namespace {

constexpr auto kStartPatience = 10s;
const QString kReadyPrefix = QStringLiteral("HALVORINE_SERIAL_PORTS=");

// A file that cannot be opened reads as empty, so a log not written yet looks like one without
// lines.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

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
        // Takes complete lines only, so a ready line that arrives in pieces is not parsed early.
        while (m_process->canReadLine()) {
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            seen += line.toUtf8() + '\n';
            if (line.startsWith(kReadyPrefix)) {
                // With "/dev/pts/3,/dev/pts/4" after the prefix, port index 0 is /dev/pts/3 and
                // index 1 is /dev/pts/4.
                m_ports = line.mid(kReadyPrefix.size()).split(',', Qt::SkipEmptyParts);
                return;
            }
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
        // The short wait lets the loop notice an early exit or the deadline even when no output
        // comes.
        m_process->waitForReadyRead(100);
    }
    m_error = QStringLiteral("halvorine_devsim gave no ready line; stdout: %1 stderr: %2").arg(QString::fromUtf8(seen), readAll(errors));
}

DevSim::~DevSim()
{
    stop();
}

int DevSim::stop(int signal, std::chrono::milliseconds patience)
{
    // Returning here also keeps kill() from getting process id 0, which would signal the test's
    // whole process group.
    if (m_process->state() == QProcess::NotRunning)
        return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    ::kill(static_cast<pid_t>(m_process->processId()), signal);
    // A process ended by the signal itself, without exiting normally, also gives -1.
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

QStringList DevSim::logLines(int index, const QString &containing) const
{
    QStringList lines;
    for (const QString &line : log(index).split('\n', Qt::SkipEmptyParts)) {
        if (line.contains(containing))
            lines.append(line);
    }
    return lines;
}

// On timeout this returns the lines found so far, so callers must check the size. The sleep blocks
// the calling thread without running its event loop.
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

// Rereads the logs on every pass: opened 2 times and closed once means held. With no ports the
// result is empty at once.
QStringList DevSim::portsHeldOpen(std::chrono::milliseconds patience) const
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QStringList held;
        for (int i = 0; i < m_ports.size(); ++i) {
            const auto opened = logLines(i, QStringLiteral("port opened")).size();
            const auto closed = logLines(i, QStringLiteral("port closed")).size();
            if (opened != closed)
                held.append(QStringLiteral("%1 (opened %2 times, closed %3 times)").arg(m_ports[i]).arg(opened).arg(closed));
        }
        // Checked after a full pass, so zero patience still gives one look.
        if (held.isEmpty() || std::chrono::milliseconds(clock.elapsed()) >= patience)
            return held;
        QThread::msleep(20);
    }
}

QByteArray DevSim::recordedImage(int index, int target) const
{
    QFile file(QDir(m_record.path()).filePath(QStringLiteral("port%1-target%2.bin").arg(index).arg(target)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ScenarioFile::ScenarioFile(const QByteArray &json)
{
    // The local file is closed when the constructor returns, so the content is on disk before
    // anyone can ask for the path.
    QFile file(path());
    if (file.open(QIODevice::WriteOnly))
        file.write(json);
}

QString ScenarioFile::path() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("scenario.json"));
}

} // namespace hv::testing
