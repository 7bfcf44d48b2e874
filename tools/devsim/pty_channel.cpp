#include "devsim/pty_channel.h"

#include "devsim/line_settings.h"

#include "services/error.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif
#include <termios.h>
#include <unistd.h>

namespace hv::devsim {

namespace {

[[noreturn]] void failSystem(const char *what)
{
    throw hv::Error(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

PtyChannel::PtyChannel(std::chrono::nanoseconds byteTime, QObject *parent)
    : QObject(parent), m_byteTime(byteTime)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        failSystem("posix_openpt");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        ::close(m_master);
        failSystem("grantpt/unlockpt");
    }
    m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
    m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        ::close(m_master);
        failSystem("open slave");
    }
    // Raw from the start: the tool's port library restores the settings it found on close,
    // and a cooked line would echo and translate the tool's binary frames.
    termios settings{};
    ::tcgetattr(m_slave, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(m_slave, TCSANOW, &settings);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyChannel::readMaster);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyChannel::flushOutput);

    watchClients();

    m_clock.start();
    m_pacer.setTimerType(Qt::PreciseTimer);
    m_pacer.setInterval(1);
    connect(&m_pacer, &QTimer::timeout, this, [this] { pump(true); });
}

PtyChannel::~PtyChannel()
{
    vanish();
}

void PtyChannel::vanish()
{
    m_pacer.stop();
    // May run inside a notifier's own signal: let the loop delete them.
    for (QSocketNotifier *notifier : {m_readNotifier, m_writeNotifier, m_clientNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = m_writeNotifier = m_clientNotifier = nullptr;
    if (m_inotify >= 0)
        ::close(m_inotify);
    m_inotify = -1;
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = m_slave = -1;
    m_inPending.clear();
    m_outPending.clear();
    m_outBlocked.clear();
}

QString PtyChannel::lineSettings() const
{
    return lineSettingsOf(m_slave);
}

void PtyChannel::watchClients()
{
#if defined(__linux__)
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const QByteArray path = m_slavePath.toLocal8Bit();
    if (m_inotify < 0 || ::inotify_add_watch(m_inotify, path.constData(), IN_OPEN | IN_CLOSE) < 0) {
        if (m_inotify >= 0)
            ::close(m_inotify);
        m_inotify = -1;
        return;
    }
    // Not every file system reports opens of device nodes: prove it with one of our own.
    const int probe = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (probe >= 0)
        ::close(probe);
    drainClientEvents();
    if (probe < 0 || m_clients != 0 || !m_sawClientEvents) {
        ::close(m_inotify);
        m_inotify = -1;
        m_clients = 0;
        return;
    }
    m_clientNotifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
    connect(m_clientNotifier, &QSocketNotifier::activated, this, &PtyChannel::drainClientEvents);
#endif // elsewhere opens are not watched and everything is delivered
}

void PtyChannel::drainClientEvents()
{
#if defined(__linux__)
    if (m_inotify < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_OPEN) {
                m_sawClientEvents = true;
                ++m_clients;
                emit clientOpened();
            }
            if (event->mask & IN_CLOSE) {
                m_sawClientEvents = true;
                m_clients = std::max(0, m_clients - 1);
                if (m_clients == 0 && !m_keepUnread) {
                    // Whatever the last holder did not read is gone with it.
                    ::tcflush(m_slave, TCIFLUSH);
                    m_outPending.clear();
                    m_outBlocked.clear();
                }
                emit clientClosed();
            }
        }
    }
#endif
}

void PtyChannel::readMaster()
{
    char buffer[4096];
    for (;;) {
        // Opens and closes that happened before these bytes were written must be known first;
        // the next holder may already have written while the last read was being handled.
        drainClientEvents();
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            m_bytesIn += n;
            if (m_byteTime.count() == 0) {
                emit received(QByteArray(buffer, n));
                if (m_master < 0)
                    return;
            } else {
                const std::chrono::nanoseconds now(m_clock.nsecsElapsed());
                if (m_inPending.isEmpty())
                    m_inCursor = std::max(m_inCursor, now);
                m_inPending.append(buffer, n);
                pump(true);
            }
            continue;
        }
        // EIO only while nobody else holds the slave; we always do, so this is just "drained".
        return;
    }
}

bool PtyChannel::write(const QByteArray &bytes)
{
    drainClientEvents();
    if (m_master < 0 || (m_inotify >= 0 && m_clients == 0 && !m_keepUnread))
        return false;
    if (m_byteTime.count() == 0) {
        m_outBlocked.append(bytes);
        flushOutput();
        return true;
    }
    const std::chrono::nanoseconds now(m_clock.nsecsElapsed());
    if (m_outPending.isEmpty())
        m_outCursor = std::max(m_outCursor, now);
    m_outPending.append(bytes);
    pump(false);
    return true;
}

void PtyChannel::pump(bool deliverInput)
{
    drainClientEvents();
    // Timers tick in whole milliseconds: release what is due within the next tick rather than a
    // tick late, so a short exchange costs its line time, not two timer ticks.
    const std::chrono::nanoseconds now = std::chrono::nanoseconds(m_clock.nsecsElapsed()) + std::chrono::milliseconds(1);
    auto due = [&](const std::chrono::nanoseconds &cursor, const QByteArray &pending) {
        const auto bytes = (now - cursor) / m_byteTime;
        return std::clamp<qsizetype>(static_cast<qsizetype>(bytes), 0, pending.size());
    };
    if (const qsizetype n = due(m_outCursor, m_outPending); n > 0) {
        m_outBlocked.append(m_outPending.left(n));
        m_outPending.remove(0, n);
        m_outCursor += n * m_byteTime;
        flushOutput();
    }
    // Answers written while a chunk is being handled come back here; bytes received later must
    // wait until that chunk is done, or frames would be handled out of order.
    if (const qsizetype n = due(m_inCursor, m_inPending); n > 0 && deliverInput && !m_delivering) {
        const QByteArray chunk = m_inPending.left(n);
        m_inPending.remove(0, n);
        m_inCursor += n * m_byteTime;
        m_delivering = true;
        emit received(chunk);
        m_delivering = false;
    }
    if (m_outPending.isEmpty() && m_inPending.isEmpty())
        m_pacer.stop();
    else if (!m_pacer.isActive())
        m_pacer.start();
}

void PtyChannel::flushOutput()
{
    while (m_master >= 0 && !m_outBlocked.isEmpty()) {
        const ssize_t n = ::write(m_master, m_outBlocked.constData(), static_cast<size_t>(m_outBlocked.size()));
        if (n > 0) {
            m_bytesOut += n;
            m_outBlocked.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: the tool is not reading; wait until the pty takes more
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_outBlocked.isEmpty());
}

} // namespace hv::devsim
