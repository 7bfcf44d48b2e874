#include "serial/serial_port.h"

#include "services/error.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace hv::serial {

SerialPort::SerialPort(const QString &name, const LineSettings &settings) : m_name(name), m_port(name)
{
    // Line settings go in before open(): on a pseudo-terminal a parity change after open fails.
    m_port.setBaudRate(settings.baudRate);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setParity(settings.parity == Parity::even ? QSerialPort::EvenParity : QSerialPort::NoParity);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
}

std::unique_ptr<SerialPort> SerialPort::open(const QString &name, const LineSettings &settings)
{
    std::unique_ptr<SerialPort> port(new SerialPort(name, settings));
    if (!port->m_port.open(QIODevice::ReadWrite))
        throw hv::Error(QStringLiteral("Qt SerialPort could not open port %1").arg(name));
    connect(&port->m_port, &QSerialPort::readyRead, port.get(), [p = port.get()] {
        const QByteArray bytes = p->m_port.readAll();
        if (!bytes.isEmpty())
            emit p->bytesArrived(bytes);
    });
    connect(&port->m_port, &QSerialPort::errorOccurred, port.get(), &SerialPort::onError);
    return port;
}

SerialPort::~SerialPort()
{
    if (m_port.isOpen())
        m_port.close();
}

bool SerialPort::isOpen() const
{
    return !m_closed && m_port.isOpen();
}

void SerialPort::write(const QByteArray &bytes)
{
    if (!isOpen())
        return;
    QByteArray rest = bytes;
#ifdef Q_OS_UNIX
    // Qt queues every write and switches a write notifier on and off around it, which wakes the
    // event loop once more per write; a bootloader answers each short command, so that doubled
    // the system calls of a flash. The descriptor is non-blocking: write straight to it while
    // nothing is queued, and queue only what the driver does not take at once.
    if (m_port.bytesToWrite() == 0) {
        qint64 done;
        do
            done = ::write(int(m_port.handle()), bytes.constData(), size_t(bytes.size()));
        while (done < 0 && errno == EINTR);
        if (done == bytes.size())
            return;
        if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw hv::Error(qt_error_string(errno));
        rest = bytes.mid(std::max<qint64>(done, 0));
    }
#endif
    if (m_port.write(rest) != rest.size())
        throw hv::Error(m_port.errorString());
    m_port.flush();
}

void SerialPort::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_port.close();
    emit closed();
}

void SerialPort::onError(QSerialPort::SerialPortError error)
{
    // When the peer goes away Qt keeps reporting these errors in a tight loop unless the
    // port is closed; close it and let whoever waits on it fail at once.
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (m_closed)
        return;
    const QString reason = QStringLiteral("Qt SerialPort lost port %1: %2").arg(m_name, m_port.errorString());
    m_closed = true;
    m_port.close();
    emit failed(reason);
    emit closed();
}

} // namespace hv::serial
