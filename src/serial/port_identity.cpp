#include "serial/port_identity.h"

#include "serial/port_open_error.h"

#include "services/precise_wait.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <vector>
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

QString usbDeviceOfSysfsPath(const QString &devicePath)
{
    // A USB device's folder is named {bus}-{port}[.{port}...] ("1-1", "3-2.4"); its interfaces
    // {device}:{configuration}.{interface} ("1-1:1.0") and the root hub usb{bus}.
    static const QRegularExpression device(QStringLiteral("^[0-9]+-[0-9]+(\\.[0-9]+)*$"));
    const QStringList parts = devicePath.split(QLatin1Char('/'));
    for (qsizetype i = parts.size() - 1; i >= 0; --i)
        if (device.match(parts[i]).hasMatch())
            return parts.mid(0, i + 1).join(QLatin1Char('/'));
    return {};
}

QString usbDeviceOfLocationPath(const QString &locationPath)
{
    // Hops are separated by '#'; a USB device is a USB(n) hop (USBROOT(n) is the root hub), an
    // interface of a composite device a USBMI(n) hop after it.
    static const QRegularExpression usbHop(QStringLiteral("^USB\\([0-9]+\\)$"), QRegularExpression::CaseInsensitiveOption);
    const QStringList hops = locationPath.trimmed().split(QLatin1Char('#'));
    for (qsizetype i = hops.size() - 1; i >= 0; --i)
        if (usbHop.match(hops[i]).hasMatch())
            return hops.mid(0, i + 1).join(QLatin1Char('#'));
    return {};
}

QString sysfsRoot()
{
    const QString test = qEnvironmentVariable("HALVORINE_TEST_SYSFS_ROOT");
    if (!test.isEmpty() && services::runFromBuildTree())
        return test;
    return QStringLiteral("/sys");
}

QString usbDeviceOf(const QString &portName, const QString &root)
{
#ifdef Q_OS_UNIX
    const QString node = QFileInfo(portDeviceNode(portName)).canonicalFilePath();
    if (node.isEmpty())
        return {};
    const QString underDev = QStringLiteral("/dev/");
    QString name = node.startsWith(underDev) ? node.mid(underDev.size()) : QFileInfo(node).fileName();
    name.replace(QLatin1Char('/'), QLatin1Char('!'));
    if (name.isEmpty() || name == QLatin1String("..") || name == QLatin1String("."))
        return {};
    const QString device = QFileInfo(QStringLiteral("%1/class/tty/%2/device").arg(root, name)).canonicalFilePath();
    return device.isEmpty() ? QString() : usbDeviceOfSysfsPath(device);
#else
    Q_UNUSED(portName);
    Q_UNUSED(root);
    return {};
#endif
}

#ifdef Q_OS_WIN
namespace {
// The first of a device node's location paths (a list of texts), or empty.
QString locationPathOf(DEVINST node)
{
    ULONG bytes = 0;
    if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, nullptr, nullptr, &bytes, 0) != CR_BUFFER_SMALL
        || bytes == 0 || bytes > 64 * 1024)
        return {};
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 2, L'\0');
    if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, nullptr, text.data(), &bytes, 0) != CR_SUCCESS)
        return {};
    return QString::fromWCharArray(text.data());
}

// The port name ("COM5") a Ports class device stands for, from its device key.
QString portNameOf(HDEVINFO devices, SP_DEVINFO_DATA &data)
{
    HKEY key = SetupDiOpenDevRegKey(devices, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[256] = {};
    DWORD type = 0;
    DWORD bytes = sizeof(name) - sizeof(wchar_t);
    const LONG read = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &bytes);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_SZ ? QString::fromWCharArray(name) : QString();
}
} // namespace

QString usbDeviceOf(const QString &portName)
{
    // The port's own device node, then its parents (a USB-serial converter's port hangs below its
    // bus device): the first location path found tells the USB device.
    HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return {};
    QString found;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &data); ++i) {
        if (portNameOf(devices, data).compare(portName, Qt::CaseInsensitive) != 0)
            continue;
        DEVINST node = data.DevInst;
        for (int up = 0; up < 3 && found.isEmpty(); ++up) {
            found = usbDeviceOfLocationPath(locationPathOf(node));
            DEVINST parent = 0;
            if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS)
                break;
            node = parent;
        }
        break;
    }
    SetupDiDestroyDeviceInfoList(devices);
    return found;
}
#else
QString usbDeviceOf(const QString &portName) { return usbDeviceOf(portName, sysfsRoot()); }
#endif

} // namespace hv::serial
