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

} // namespace hv::serial
