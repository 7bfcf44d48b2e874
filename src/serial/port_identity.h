#pragma once

#include <QString>

#include <optional>

namespace hv::serial {

// What the system tells of the device behind a port name, so that a name reused by another
// device is told apart from the one it named before: the USB serial number, vendor and product
// ids and where it is plugged in; on Unix also the device node the name resolves to (a link
// followed to its end) with its device number and inode, which tell one pseudo-terminal or
// re-created node from another.
struct PortIdentity {
    QString serialNumber = {};
    int vendorId = -1;
    int productId = -1;
    QString location = {}; // the USB path of the device (Linux: its sysfs folder), or the system's name
    QString node = {};     // the device node the name resolves to
    quint64 deviceNumber = 0;
    quint64 inode = 0;

    bool operator==(const PortIdentity &) const = default;
    // "serial ABC, 0403:6001, node /dev/ttyUSB0 (188:0)" for the log.
    QString describe() const;
};

// The identity of the device the port name leads to now; none when nothing is there (the name
// is gone).
std::optional<PortIdentity> portIdentity(const QString &portName);

// What the system tells of the device behind a port, for a person choosing among ports: its
// description, maker and serial number where given ("USB Serial Device, FTDI, serial A1B2C3"),
// each part bounded and free of control characters; empty when the system knows nothing (a
// pseudo-terminal, a name that is gone).
QString portDescription(const QString &portName);

// The same from the parts (for tests): parts that are empty or repeat an earlier one are left out.
QString portDescriptionOf(const QString &description, const QString &manufacturer, const QString &serialNumber);

// The USB device a port belongs to, as the system names it: the ports of one product are
// interfaces of one USB device, so two ports with the same answer belong together. Empty when the
// system does not say (a pseudo-terminal, a built-in serial port, macOS). Linux: the device's sysfs
// folder; Windows: its location path.
QString usbDeviceOf(const QString &portName);
// Linux: the same under another sysfs root, whose class/tty/{name}/device leads to the tty's
// device ({name}: the node's path under /dev with '/' as '!', as the kernel writes it: pts!3).
QString usbDeviceOf(const QString &portName, const QString &sysfsRoot);
// The sysfs root usbDeviceOf reads: /sys. A program run from its build tree takes
// HALVORINE_TEST_SYSFS_ROOT instead when it is set (a fake tree for end-to-end tests); an installed
// program always reads /sys.
QString sysfsRoot();
// The USB device in a tty's sysfs device path: the path up to its last USB device folder
// (".../usb1/1-1" of ".../usb1/1-1/1-1:1.0/ttyUSB0"); empty when no USB device is on the path.
QString usbDeviceOfSysfsPath(const QString &devicePath);
// The USB device in a Windows port's location path: the path up to its last USB(n) hop, the
// interface of a composite device left out ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USBMI(0)" ->
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"); empty when the path holds no USB hop.
QString usbDeviceOfLocationPath(const QString &locationPath);

} // namespace hv::serial
