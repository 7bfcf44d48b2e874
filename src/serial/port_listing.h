#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace hv::serial {

// Name of the variable that, when set, replaces port enumeration: comma-separated port
// names or paths (how tests and demos point the tool at simulated devices). An entry that is a
// folder stands for what it holds at the moment of listing: its entries, and those of its
// subfolders one level down (a folder of links per product, made by udev rules on a service
// bench or by the simulator), so ports come and go as the links do.
inline constexpr const char *kSerialPortsVariable = "HALVORINE_SERIAL_PORTS";

// The serial ports of this machine in ascending text order (COM10 before COM3), Bluetooth
// serial ports left out. Logs "Listed {n} serial port(s) in {ms}ms" (logger SerialHelpers).
QStringList listSerialPorts();
// The same listing without its log line, for a watcher that lists every second.
QStringList listSerialPortsQuietly();

// The folder a port's name lies in ("" for a bare name such as COM3). Ports of one product share
// it when a bench keeps each product's links in a folder of its own; ports in different folders
// never belong to one product.
QString portFolder(const QString &port);

// The port names among (device name, data) pairs as the Windows SERIALCOMM key holds them:
// values that are not text or are empty are skipped, and so are Bluetooth devices (name
// containing "bthmodem" or "bluetooth" in any case). Not sorted.
QStringList portsFromDeviceMap(const QList<QPair<QString, QVariant>> &values);

// The ports named by a HALVORINE_SERIAL_PORTS value, folders expanded (see above). Not sorted.
QStringList portsFromVariable(const QString &value);

} // namespace hv::serial
