#pragma once

// Entries of a ports folder that are no ports, and a terminal's line settings as a user's shell
// leaves them: what a listing or a scan must leave alone.

#include <QFile>
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace hv::testing {

// A FIFO with a writer waiting for a reader: `sh` blocks in its open for writing until someone
// opens the FIFO for reading, so while the writer runs nobody has opened it.
class BlockedFifoWriter {
public:
    explicit BlockedFifoWriter(const QString &path) : m_path(path)
    {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            return;
        m_writer.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo written > \"$0\""), path});
        m_started = m_writer.waitForStarted(5000);
    }
    ~BlockedFifoWriter()
    {
        release();
        if (m_writer.state() != QProcess::NotRunning) {
            m_writer.kill();
            m_writer.waitForFinished(5000);
        }
    }
    BlockedFifoWriter(const BlockedFifoWriter &) = delete;
    BlockedFifoWriter &operator=(const BlockedFifoWriter &) = delete;

    bool started() const { return m_started; }
    // True while nobody has opened the FIFO for reading.
    bool stillBlocked() const { return m_writer.state() == QProcess::Running; }
    // Opens the FIFO for reading: the writer goes on and ends (proof that it was waiting on it).
    // True when it ended within `ms`.
    bool release(int ms = 5000)
    {
        if (m_writer.state() == QProcess::NotRunning)
            return true;
        const int reader = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const bool ended = m_writer.waitForFinished(ms);
        if (reader >= 0)
            ::close(reader);
        return ended;
    }

private:
    QString m_path;
    QProcess m_writer;
    bool m_started = false;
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
