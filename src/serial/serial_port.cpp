#include "serial/serial_port.h"

#include "serial/port_lost_error.h"
#include "serial/port_open_error.h"
#include "services/error.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hv::serial {

namespace {
#ifdef Q_OS_UNIX
// The terminals this process has open, by device number, with the name each was opened under.
// Qt locks a port by its name only, and root may open a terminal that another holds: two names
// of one terminal (two links to it) opened at once would each save the line settings the other
// had just set on open and restore those on close, leaving the terminal raw. One open per device.
class OpenDevices {
public:
    static OpenDevices &instance()
    {
        static OpenDevices devices;
        return devices;
    }
    // The name the device is open under, if it is.
    std::optional<QString> holder(quint64 device)
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_open.constFind(device);
        return it == m_open.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    // False when it was open already.
    bool take(quint64 device, const QString &name)
    {
        QMutexLocker lock(&m_mutex);
        if (m_open.contains(device))
            return false;
        m_open.insert(device, name);
        return true;
    }
    void release(quint64 device)
    {
        QMutexLocker lock(&m_mutex);
        m_open.remove(device);
    }

private:
    QMutex m_mutex;
    QHash<quint64, QString> m_open;
};

// What a name leads to, without opening it; none when it leads nowhere (the open says why).
std::optional<struct stat> factsOf(const QString &name)
{
    struct stat facts {};
    if (::stat(QFile::encodeName(portDeviceNode(name)).constData(), &facts) != 0)
        return std::nullopt;
    return facts;
}

PortOpenFailure heldHere(const QString &holder)
{
    return {PortOpenProblem::busy, QStringLiteral("busy (this program has the same device open as %1)").arg(holder), {}};
}
#endif

// Qt reports a port that is in use and one the user may not open alike (PermissionError); on
// Unix the device node's access tells them apart.
PortOpenFailure openFailure(const QString &name, const QSerialPort &port)
{
    PortOpenFailure failure;
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        failure.problem = PortOpenProblem::missing;
        failure.reason = QStringLiteral("no such device");
        return failure;
    case QSerialPort::PermissionError:
#ifdef Q_OS_UNIX
        if (::access(portDeviceNode(name).toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES) {
            failure.problem = PortOpenProblem::permissionDenied;
            failure.reason = QStringLiteral("permission denied");
            failure.hint = permissionHint(name);
            return failure;
        }
        failure.problem = PortOpenProblem::busy;
        failure.reason = QStringLiteral("busy (another program is using it)");
#else
        failure.problem = PortOpenProblem::busy;
        failure.reason = QStringLiteral("access denied (another program may be using it)");
#endif
        return failure;
    default:
        failure.problem = PortOpenProblem::other;
        failure.reason = port.errorString().isEmpty() ? QStringLiteral("unknown error") : port.errorString();
        return failure;
    }
}
} // namespace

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
#ifdef Q_OS_UNIX
    if (const auto facts = factsOf(name)) {
        // Opening a FIFO would wake whoever waits to write into it, or block.
        if (S_ISFIFO(facts->st_mode))
            throw PortOpenError(name, {PortOpenProblem::other, QStringLiteral("not a serial port (a FIFO)"), {}});
        // Asked before the open, which would already change the line of the device held. (Under
        // the same name Qt's lock refuses it, as for a port another program holds.)
        const auto holder = S_ISCHR(facts->st_mode) ? OpenDevices::instance().holder(quint64(facts->st_rdev)) : std::nullopt;
        if (holder && *holder != name)
            throw PortOpenError(name, heldHere(*holder));
    }
#endif
    if (!port->m_port.open(QIODevice::ReadWrite))
        throw PortOpenError(name, openFailure(name, port->m_port));
#ifdef Q_OS_UNIX
    // The device as opened (the name may have been re-pointed meanwhile).
    struct stat facts {};
    if (::fstat(int(port->m_port.handle()), &facts) == 0 && S_ISCHR(facts.st_mode)) {
        if (!OpenDevices::instance().take(quint64(facts.st_rdev), name)) {
            const QString holder = OpenDevices::instance().holder(quint64(facts.st_rdev)).value_or(QString());
            port->m_port.close();
            throw PortOpenError(name, heldHere(holder));
        }
        port->m_device = quint64(facts.st_rdev);
    }
#endif
    // A line keeps what the device sent while nobody listened (a late answer to the last holder,
    // a killed program's exchange): whoever opens the port starts from a clean line.
    port->m_port.clear(QSerialPort::Input);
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
    closeNotifier();
    closeLine();
}

void SerialPort::closeLine()
{
    // Qt puts back the line settings the device had when it was opened.
    if (m_port.isOpen())
        m_port.close();
#ifdef Q_OS_UNIX
    if (m_device) {
        OpenDevices::instance().release(*m_device);
        m_device.reset();
    }
#endif
}

bool SerialPort::isOpen() const
{
    return !m_closed && m_port.isOpen();
}

void SerialPort::write(const QByteArray &bytes)
{
    if (!isOpen())
        return;
#ifdef Q_OS_UNIX
    // Qt queues every write and switches a write notifier on and off around it, which wakes the
    // event loop once more per write (a bootloader answers each short command, so that doubled
    // the system calls of a flash), and it drops the rest of a block the driver does not take at
    // once (EAGAIN becomes a write error). The descriptor is non-blocking: write straight to it,
    // keep what the driver does not take, and send that, in order, when it can take more.
    // With nothing queued the bytes go out from the caller's block, without a copy.
    if (m_pending.isEmpty()) {
        const qsizetype done = writeSome(bytes.constData(), bytes.size());
        if (done == bytes.size())
            return;
        m_pending = bytes.sliced(done);
    } else {
        m_pending.append(bytes);
    }
    writePending();
#else
    if (m_port.write(bytes) != bytes.size())
        throw PortLostError(m_port.errorString());
    m_port.flush();
#endif
}

#ifdef Q_OS_UNIX
qsizetype SerialPort::writeSome(const char *data, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(int(m_port.handle()), data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0) {
            m_pending.clear();
            throw PortLostError(qt_error_string(errno));
        }
        done += n;
    }
    return done;
}

void SerialPort::writePending()
{
    m_pending.remove(0, writeSome(m_pending.constData(), m_pending.size()));
    if (m_pending.isEmpty()) {
        if (m_writable)
            m_writable->setEnabled(false);
        return;
    }
    if (!m_writable) {
        m_writable = new QSocketNotifier(m_port.handle(), QSocketNotifier::Write, this);
        connect(m_writable, &QSocketNotifier::activated, this, [this] {
            try {
                writePending();
            } catch (const std::exception &e) {
                onWriteFailed(QString::fromUtf8(e.what()));
            }
        });
    }
    m_writable->setEnabled(true);
}

void SerialPort::onWriteFailed(const QString &reason)
{
    // A queued block that cannot be sent any more fails the port as a lost peer does.
    if (m_closed)
        return;
    m_closed = true;
    closeNotifier();
    closeLine();
    emit failed(QStringLiteral("Qt SerialPort lost port %1: %2").arg(m_name, reason));
    emit closed();
}
#endif

void SerialPort::closeNotifier()
{
    if (m_writable) {
        // May run inside the notifier's own signal (a failed queued write): free it later.
        m_writable->setEnabled(false);
        m_writable->deleteLater();
        m_writable = nullptr;
    }
    m_pending.clear();
}

void SerialPort::close()
{
    if (m_closed)
        return;
    m_closed = true;
    closeNotifier();
    closeLine();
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
    closeNotifier();
    closeLine();
    emit failed(reason);
    emit closed();
}

} // namespace hv::serial
