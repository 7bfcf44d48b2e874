#include "serial/port_identity.h"

#include "serial/port_open_error.h"

#include <QFileInfo>
#include <QSerialPortInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace hv::serial {

namespace {

void takeUsbFacts(PortIdentity &identity, const QSerialPortInfo &info)
{
    identity.serialNumber = info.serialNumber();
    if (info.hasVendorIdentifier())
        identity.vendorId = info.vendorIdentifier();
    if (info.hasProductIdentifier())
        identity.productId = info.productIdentifier();
}

} // namespace

QString PortIdentity::describe() const
{
    QStringList parts;
    if (!serialNumber.isEmpty())
        parts.append(QStringLiteral("serial %1").arg(serialNumber));
    if (vendorId >= 0 || productId >= 0)
        parts.append(QStringLiteral("%1:%2").arg(vendorId, 4, 16, QLatin1Char('0')).arg(productId, 4, 16, QLatin1Char('0')));
    if (!location.isEmpty())
        parts.append(QStringLiteral("at %1").arg(location));
    if (!node.isEmpty())
        parts.append(QStringLiteral("node %1 (%2, inode %3)").arg(node).arg(deviceNumber).arg(inode));
    return parts.join(QStringLiteral(", "));
}

#ifdef Q_OS_WIN
std::optional<PortIdentity> portIdentity(const QString &portName)
{
    // A COM name is the system's own; the port's information says which USB device holds it.
    const QSerialPortInfo info(portName);
    if (info.isNull())
        return std::nullopt;
    PortIdentity identity;
    takeUsbFacts(identity, info);
    identity.location = info.systemLocation();
    identity.node = info.portName();
    return identity;
}
#else
std::optional<PortIdentity> portIdentity(const QString &portName)
{
    // A link (udev's by-id names, a bench's folders, the simulator's) counts for the node it
    // leads to now: re-pointed to another device, it names another device.
    const QString node = QFileInfo(portDeviceNode(portName)).canonicalFilePath();
    if (node.isEmpty())
        return std::nullopt;
    struct stat facts {};
    if (::stat(QFile::encodeName(node).constData(), &facts) != 0)
        return std::nullopt;
    PortIdentity identity;
    identity.node = node;
    identity.deviceNumber = quint64(facts.st_rdev);
    identity.inode = quint64(facts.st_ino);
    // Pseudo-terminals are not listed by the system; their node is all there is.
    const QSerialPortInfo info(node);
    if (!info.isNull())
        takeUsbFacts(identity, info);
#ifdef Q_OS_LINUX
    const QString device = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(QFileInfo(node).fileName())).canonicalFilePath();
    identity.location = device;
#else
    if (!info.isNull())
        identity.location = info.systemLocation();
#endif
    return identity;
}
#endif

namespace {
// Outside text (from a USB device's descriptors) as a short plain line.
QString plainPart(const QString &text)
{
    constexpr qsizetype kLongest = 60;
    QString out;
    for (const QChar c : text) {
        if (out.size() >= kLongest)
            break;
        out += c.isPrint() ? c : QChar(u' ');
    }
    return out.simplified();
}
} // namespace

QString portDescriptionOf(const QString &description, const QString &manufacturer, const QString &serialNumber)
{
    QStringList parts;
    for (const QString &part : {plainPart(description), plainPart(manufacturer)})
        if (!part.isEmpty() && !parts.contains(part, Qt::CaseInsensitive)
            && !(parts.size() == 1 && parts.first().contains(part, Qt::CaseInsensitive)))
            parts << part;
    if (const QString serial = plainPart(serialNumber); !serial.isEmpty())
        parts << QStringLiteral("serial %1").arg(serial);
    return parts.join(QStringLiteral(", "));
}

QString portDescription(const QString &portName)
{
    const QSerialPortInfo info(portName);
    if (info.isNull())
        return {};
    return portDescriptionOf(info.description(), info.manufacturer(), info.serialNumber());
}

} // namespace hv::serial
