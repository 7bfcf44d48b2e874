#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace hv::serial {

// Name of the variable that, when set, replaces port enumeration: comma-separated port
// names or paths (how tests and demos point the tool at simulated devices).
inline constexpr const char *kSerialPortsVariable = "HALVORINE_SERIAL_PORTS";

// The serial ports of this machine in ascending text order (COM10 before COM3), Bluetooth
// serial ports left out. Logs "Listed {n} serial port(s) in {ms}ms" (logger SerialHelpers).
QStringList listSerialPorts();

// The port names among (device name, data) pairs as the Windows SERIALCOMM key holds them:
// values that are not text or are empty are skipped, and so are Bluetooth devices (name
// containing "bthmodem" or "bluetooth" in any case). Not sorted.
QStringList portsFromDeviceMap(const QList<QPair<QString, QVariant>> &values);

// The ports named by a HALVORINE_SERIAL_PORTS value. Not sorted.
QStringList portsFromVariable(const QString &value);

} // namespace hv::serial
