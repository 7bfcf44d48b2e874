/*
 * Opens a serial port path in raw mode and exchanges bytes and frames with whatever holds the
 * other end. Incoming bytes go through a FrameReader into a queue of events, and frame() takes
 * from that queue before it reads the port again. The reader, the queue and the public counters
 * live as long as the client, so one call continues where the last one stopped.
 */
#pragma once

#include "devsim/frame_codec.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <chrono>
#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace hv::devsim {

// The tool's side of one simulated port, driven by hand in tests: raw bytes out, frames in.
class PtyClient {
public:
    // speed 0: leave the port's speed as it is; evenParity: 8E1 instead of 8N1.
    explicit PtyClient(const QString &path, speed_t speed = 0, bool evenParity = false)
    {
        // Non-blocking, so that send() and frame() do their waiting in poll; O_CLOEXEC keeps child
        // processes from holding the port open.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0) {
            termios settings{};
            ::tcgetattr(m_fd, &settings);
            ::cfmakeraw(&settings);
            if (speed != 0)
                ::cfsetspeed(&settings, speed);
            if (evenParity)
                settings.c_cflag |= PARENB;
            ::tcsetattr(m_fd, TCSANOW, &settings);
        }
    }
    ~PtyClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    PtyClient(const PtyClient &) = delete;
    PtyClient &operator=(const PtyClient &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    void send(const QByteArray &bytes) const
    {
        // A write may take only part of the bytes, so the loop resumes at the first unsent one. A
        // full buffer is waited on in 10 ms steps; other errors abandon the rest.
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::write(m_fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
            if (n > 0)
                at += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            else
                pollFor(POLLOUT, 10);
        }
    }
    void sendFrame(std::uint8_t command, const QByteArray &payload) const { send(FrameCodec::encode(command, payload)); }

    // The next good frame, or none when `patience` passes first. Noise and damage are counted.
    std::optional<Frame> frame(std::chrono::milliseconds patience = std::chrono::milliseconds(1000))
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // Queued events come before the deadline check, so a frame already received is
            // returned even with zero patience.
            while (!m_events.isEmpty()) {
                const auto event = m_events.takeFirst();
                if (const auto *f = std::get_if<Frame>(&event))
                    return *f;
                if (const auto *s = std::get_if<FrameReader::Skipped>(&event))
                    skipped += static_cast<int>(s->count);
                else
                    ++damaged;
            }
            const auto left = patience.count() - clock.elapsed();
            if (left <= 0)
                return std::nullopt;
            const short revents = pollFor(POLLIN, static_cast<int>(left));
            if (revents & POLLIN) {
                char buffer[4096];
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                if (n > 0) {
                    m_events.append(m_reader.feed(QByteArray(buffer, n)));
                    // Skips the hang-up check below, so data still buffered when the other end
                    // closes is read first.
                    continue;
                }
                if (n < 0 && errno == EIO)
                    hungUp = true;
            }
            if (revents & (POLLHUP | POLLERR))
                hungUp = true;
            if (hungUp)
                return std::nullopt;
        }
    }

    int skipped = 0;
    int damaged = 0;
    bool hungUp = false;

private:
    short pollFor(short events, int ms) const
    {
        // Timeout and failure both give 0. POLLHUP and POLLERR can be reported without being asked
        // for.
        pollfd p{m_fd, events, 0};
        return ::poll(&p, 1, ms) > 0 ? p.revents : 0;
    }

    int m_fd = -1;
    FrameReader m_reader;
    QList<FrameReader::Event> m_events;
};

} // namespace hv::devsim
