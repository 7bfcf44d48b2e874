#include "serial/port_listing.h"

#include "services/logger_names.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSerialPortInfo>

#ifdef Q_OS_WIN
#include "serial/serial_comm_registry.h"
#endif

#include <algorithm>

namespace hv::serial {

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::serialHelpers);
}

bool isBluetoothName(const QString &name)
{
    const QString lower = name.toLower();
    return lower.contains(QLatin1String("bthmodem")) || lower.contains(QLatin1String("bluetooth"));
}

QList<QPair<QString, QVariant>> readDeviceMap()
{
    QList<QPair<QString, QVariant>> values;
#ifdef Q_OS_WIN
    const SerialCommReading reading = readSerialCommRegistry();
    for (const SerialCommValue &value : reading.values) {
        values.append({QString::fromStdWString(value.name),
                       value.text ? QVariant(QString::fromStdWString(*value.text)) : QVariant()});
    }
    // The values read before a failure still count.
    if (!reading.error.empty())
        log().warning(QStringLiteral("Failed to read SERIALCOMM registry: %1").arg(QString::fromStdWString(reading.error)));
#else
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        // No device map here: the description and manufacturer stand in for the device name.
        const QString device = info.description() + QLatin1Char(' ') + info.manufacturer() + QLatin1Char(' ')
                               + info.systemLocation();
        values.append({device, info.portName()});
    }
#endif
    return values;
}
} // namespace

QStringList portsFromDeviceMap(const QList<QPair<QString, QVariant>> &values)
{
    QStringList ports;
    for (const auto &[name, data] : values) {
        if (data.typeId() != QMetaType::QString)
            continue;
        const QString port = data.toString();
        if (port.isEmpty())
            continue;
        if (isBluetoothName(name)) {
            log().fine(QStringLiteral("Skipping Bluetooth COM port: %1 (%2)").arg(port, name));
            continue;
        }
        ports.append(port);
    }
    return ports;
}

namespace {
// The entries of a folder of port links, and of its subfolders one level down (hidden ones left
// out). A link whose device is gone is left out too, as the device node itself would be.
void appendFolderPorts(const QString &folder, int depth, QStringList *ports)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            if (depth == 0)
                appendFolderPorts(entry.filePath(), depth + 1, ports);
        } else if (entry.exists()) {
            ports->append(entry.filePath());
        }
    }
}

QStringList listPorts(bool logged)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    QStringList ports;
    if (qEnvironmentVariableIsSet(kSerialPortsVariable))
        ports = portsFromVariable(qEnvironmentVariable(kSerialPortsVariable));
    else
        ports = portsFromDeviceMap(readDeviceMap());
    std::sort(ports.begin(), ports.end());
    if (logged)
        log().fine(QStringLiteral("Listed %1 serial port(s) in %2ms").arg(ports.size()).arg(stopwatch.elapsed()));
    return ports;
}
} // namespace

QStringList portsFromVariable(const QString &value)
{
    QStringList ports;
    const QStringList parts = value.split(QLatin1Char(','));
    for (const QString &part : parts) {
        const QString port = part.trimmed();
        if (port.isEmpty())
            continue;
        const QFileInfo info(port);
        if (info.isDir() && !info.isSymLink())
            appendFolderPorts(port, 0, &ports);
        else
            ports.append(port);
    }
    return ports;
}

QStringList listSerialPorts() { return listPorts(true); }

QStringList listSerialPortsQuietly() { return listPorts(false); }

QString portFolder(const QString &port)
{
    const qsizetype slash = port.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : port.left(slash);
}

} // namespace hv::serial
