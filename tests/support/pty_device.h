#pragma once

// A device played by the test on the master side of a pseudo-terminal; the code under test
// opens the slave path with a real QSerialPort.

#include "sapi/sapi_packet.h"
#include "sapi/sapi_packet_transformer.h"
#include "support/async_test_support.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace hv::testing {

class PtyDevice : public QObject {
public:
    // Answers to each complete packet the device receives; empty: a silent device.
    std::function<void(PtyDevice &, const sapi::SapiPacket &)> onPacket;

    PtyDevice()
    {
        ensureCoreApplication(); // a socket notifier made before the application never fires
        char name[128] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios raw{};
        ::tcgetattr(m_slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // A tool started by the test must not inherit the device's ends, or a hang-up never shows.
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        m_path = QString::fromLocal8Bit(name);
        // The slave stays open here too, so the master never sees a hang-up when the code under
        // test opens and closes the port.
        m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { readMaster(); });
    }

    ~PtyDevice() override { hangUp(); }

    QString path() const { return m_path; }

    void send(const QByteArray &bytes)
    {
        if (m_master >= 0)
            (void)!::write(m_master, bytes.constData(), bytes.size());
    }
    void sendPacket(std::uint8_t cmd, const QByteArray &payload) { send(sapi::encodeSapiPacket({cmd, payload})); }

    // The device disappears: both ends close, the port's reader sees a hang-up.
    void hangUp()
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
        m_master = m_slave = -1;
    }

    // How many descriptors of this process refer to the slave, besides the device's own.
    int openedByOthers() const
    {
        int count = 0;
        const auto links = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &link : links)
            if (link.symLinkTarget() == m_path)
                ++count;
        return count - (m_slave >= 0 ? 1 : 0);
    }

    QByteArray received;
    std::vector<sapi::SapiPacket> packets;

private:
    void readMaster()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            const QByteArray block(buffer, n);
            received.append(block);
            for (auto &event : m_parser.feed(block)) {
                if (auto *packet = std::get_if<sapi::SapiPacket>(&event)) {
                    packets.push_back(*packet);
                    if (onPacket)
                        onPacket(*this, *packet);
                }
            }
        }
    }

    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    QSocketNotifier *m_notifier = nullptr;
    sapi::SapiPacketTransformer m_parser;
};

// Device scripts.
inline void answerIdentify(PtyDevice &device, const sapi::SapiPacket &packet, int number)
{
    if (packet.commandId == 6)
        device.sendPacket(7, QByteArray(1, char(number)));
}

} // namespace hv::testing
