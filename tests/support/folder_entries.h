#pragma once

// Entries of a ports folder that are no ports, and a terminal's line settings as a user's shell
// leaves them: what a listing or a scan must leave alone.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace hv::testing {

// A FIFO with a writer waiting for a reader: a child process blocks in its open for writing
// until someone opens the FIFO for reading, so while the writer still waits nobody has opened it.
// (The child is watched through waitpid and /proc, not through an event loop.)
class BlockedFifoWriter {
public:
    explicit BlockedFifoWriter(const QString &path) : m_path(QFile::encodeName(path))
    {
        if (::mkfifo(m_path.constData(), 0600) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(m_path.constData(), O_WRONLY);
            if (fd >= 0)
                (void)!::write(fd, "written\n", 8);
            ::_exit(fd >= 0 ? 0 : 1);
        }
        // Started once the child waits in its open.
        for (int i = 0; m_pid > 0 && i < 500 && !m_started; ++i) {
            m_started = waitsInOpen();
            if (!m_started)
                ::usleep(10000);
        }
    }
    ~BlockedFifoWriter()
    {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    BlockedFifoWriter(const BlockedFifoWriter &) = delete;
    BlockedFifoWriter &operator=(const BlockedFifoWriter &) = delete;

    bool started() const { return m_started; }
    // True while nobody has opened the FIFO for reading: the writer still waits in its open.
    bool stillBlocked() { return !ended() && waitsInOpen(); }
    // Opens the FIFO for reading: the writer goes on and ends (proof that it was waiting on it).
    // True when it ended within about `ms`.
    bool release(int ms = 5000)
    {
        const int reader = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        bool done = ended();
        for (int waited = 0; !done && waited < ms; waited += 10) {
            ::usleep(10000);
            done = ended();
        }
        if (reader >= 0)
            ::close(reader);
        return done;
    }

private:
    bool ended()
    {
        if (m_pid <= 0 || m_reaped)
            return true;
        m_reaped = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
        return m_reaped;
    }
    // Where the kernel lets it say so, the child sleeps in the FIFO's open; else it sleeps.
    bool waitsInOpen() const
    {
        QFile wchan(QStringLiteral("/proc/%1/wchan").arg(m_pid));
        const QByteArray where = wchan.open(QIODevice::ReadOnly) ? wchan.readAll() : QByteArray();
        if (!where.isEmpty() && where != "0")
            return where.contains("wait_for_partner");
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        const QByteArray facts = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const qsizetype end = facts.lastIndexOf(')');
        return end > 0 && facts.mid(end + 2, 1) == "S";
    }

    QByteArray m_path;
    pid_t m_pid = -1;
    bool m_started = false;
    bool m_reaped = false;
};

// Whether the terminal at `path` echoes and reads by lines (what a shell's terminal does); false
// when it cannot be read. Opening the terminal's path does not change its settings.
inline bool echoesByLines(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios settings{};
    const bool read = ::tcgetattr(fd, &settings) == 0;
    ::close(fd);
    return read && (settings.c_lflag & ECHO) && (settings.c_lflag & ICANON);
}

// Puts the terminal back to a shell's settings (ECHO, ICANON); true when done.
inline bool makeEchoByLines(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios settings{};
    bool done = ::tcgetattr(fd, &settings) == 0;
    if (done) {
        settings.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
        settings.c_iflag |= ICRNL;
        settings.c_oflag |= OPOST;
        done = ::tcsetattr(fd, TCSANOW, &settings) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace hv::testing
