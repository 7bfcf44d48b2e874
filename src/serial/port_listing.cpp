#include "serial/port_listing.h"

#include "serial/port_open_error.h"
#include "services/logger_names.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#ifdef Q_OS_WIN
#include "serial/serial_comm_registry.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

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
#ifdef Q_OS_WIN
// The entries of a folder of port links, and of its subfolders one level down (hidden ones left
// out). A link whose device is gone is left out too, as the device node itself would be. (No
// character devices here: every entry that is there counts.)
void appendFolderPorts(const QString &folder, int depth, QStringList *ports, const FolderMemory *, FolderMemory *)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            if (depth == 0)
                appendFolderPorts(entry.filePath(), depth + 1, ports, nullptr, nullptr);
        } else if (entry.exists()) {
            ports->append(entry.filePath());
        }
    }
}
#else
// A file's kind as a folder read gives it (DT_REG, DT_FIFO, ...), from its mode.
int kindOf(mode_t mode)
{
    return int((mode & S_IFMT) >> 12);
}

// The character devices among the entries of a folder of port links, and of its subfolders one
// level down (hidden ones left out), each named by its entry (a link is not resolved in the name).
// A link whose device is gone is left out, as the device node itself would be; so is every entry
// that leads to no character device: the kind is read without opening anything (a FIFO opened
// would wake a writer waiting on it). Entries of `before` still there with the same inode and
// kind are passed over unread; what is no port is remembered in `after`.
void appendFolderPorts(const QString &folder, int depth, QStringList *ports, const FolderMemory *before, FolderMemory *after)
{
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (folderFd < 0)
        return;
    DIR *entries = ::fdopendir(folderFd);
    if (!entries) {
        ::close(folderFd);
        return;
    }
    while (const dirent *entry = ::readdir(entries)) {
        if (entry->d_name[0] == '.')
            continue;
        const QString path = folder + QLatin1Char('/') + QFile::decodeName(entry->d_name);
        const FolderMemory::NotAPort seen{quint64(entry->d_ino), int(entry->d_type)};
        // The folder read tells the kind on the usual file systems; a link is followed below at
        // every look, since what it leads to may be replaced under it.
        const bool kindKnown = entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK;
        if (kindKnown && before && before->notPorts.value(path) == seen) {
            after->notPorts.insert(path, seen);
            continue;
        }
        if (after)
            ++after->examined;
        struct stat facts {};
        if (::fstatat(folderFd, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since the folder was read
        if (S_ISDIR(facts.st_mode)) {
            if (depth == 0)
                appendFolderPorts(path, depth + 1, ports, before, after);
            continue;
        }
        if (S_ISLNK(facts.st_mode)) {
            if (::fstatat(folderFd, entry->d_name, &facts, 0) == 0 && S_ISCHR(facts.st_mode))
                ports->append(path);
            continue;
        }
        if (S_ISCHR(facts.st_mode)) {
            ports->append(path);
            continue;
        }
        if (after && kindKnown && entry->d_type == kindOf(facts.st_mode))
            after->notPorts.insert(path, seen);
    }
    ::closedir(entries);
}
#endif

QStringList listPorts(bool logged)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    QStringList ports;
    if (qEnvironmentVariableIsSet(kSerialPortsVariable))
        ports = portsFromVariable(qEnvironmentVariable(kSerialPortsVariable));
    else
        ports = portsFromDeviceMap(readDeviceMap());
    ports = onePerDevice(ports);
    std::sort(ports.begin(), ports.end());
    if (logged)
        log().fine(QStringLiteral("Listed %1 serial port(s) in %2ms").arg(ports.size()).arg(stopwatch.elapsed()));
    return ports;
}

#ifndef Q_OS_WIN
// Which device a name leads to: the device number of a character device (two nodes or links of
// one device share it), else the file system and inode of what it leads to; none when it leads
// nowhere.
std::optional<std::tuple<bool, quint64, quint64>> deviceOf(const QString &port)
{
    struct stat facts {};
    if (::stat(QFile::encodeName(portDeviceNode(port)).constData(), &facts) != 0)
        return std::nullopt;
    if (S_ISCHR(facts.st_mode))
        return std::tuple{true, quint64(facts.st_rdev), quint64(0)};
    return std::tuple{false, quint64(facts.st_dev), quint64(facts.st_ino)};
}
#endif
} // namespace

QStringList portsFromVariable(const QString &value, FolderMemory *memory)
{
    FolderMemory found;
    QStringList ports;
    const QStringList parts = value.split(QLatin1Char(','));
    for (const QString &part : parts) {
        const QString port = part.trimmed();
        if (port.isEmpty())
            continue;
        const QFileInfo info(port);
        if (info.isDir() && !info.isSymLink())
            appendFolderPorts(port, 0, &ports, memory, memory ? &found : nullptr);
        else
            ports.append(port);
    }
    if (memory)
        *memory = std::move(found);
    return ports;
}

QStringList onePerDevice(const QStringList &ports, const QStringList &preferred)
{
    QStringList kept;
#ifdef Q_OS_WIN
    // A COM name is the device itself.
    Q_UNUSED(preferred);
    for (const QString &port : ports)
        if (!kept.contains(port))
            kept.append(port);
#else
    using Device = std::tuple<bool, quint64, quint64>;
    std::vector<std::optional<Device>> devices;
    devices.reserve(std::size_t(ports.size()));
    std::map<Device, QString> names; // the name each device is listed under
    for (const QString &port : ports) {
        devices.push_back(deviceOf(port));
        if (!devices.back())
            continue;
        auto [it, first] = names.try_emplace(*devices.back(), port);
        if (first)
            continue;
        const bool wasPreferred = preferred.contains(it->second);
        const bool isPreferred = preferred.contains(port);
        if (isPreferred != wasPreferred ? isPreferred : port < it->second)
            it->second = port;
    }
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const auto &device = devices[std::size_t(i)];
        if (!device) {
            kept.append(ports[i]);
            continue;
        }
        auto it = names.find(*device);
        if (it != names.end() && it->second == ports[i]) {
            kept.append(ports[i]);
            names.erase(it); // once, even when the same name was given twice
        }
    }
#endif
    return kept;
}

QStringList PortLooks::look()
{
    QStringList ports;
    if (qEnvironmentVariableIsSet(kSerialPortsVariable)) {
        ports = portsFromVariable(qEnvironmentVariable(kSerialPortsVariable), &m_memory);
    } else {
        m_memory = {};
        ports = portsFromDeviceMap(readDeviceMap());
    }
    ports = onePerDevice(ports, m_listed);
    std::sort(ports.begin(), ports.end());
    m_listed = ports;
    return ports;
}

std::function<QStringList()> portLooks()
{
    auto looks = std::make_shared<PortLooks>();
    return [looks] { return looks->look(); };
}

QStringList listSerialPorts() { return listPorts(true); }

QStringList listSerialPortsQuietly() { return listPorts(false); }

QString portFolder(const QString &port)
{
    const qsizetype slash = port.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : port.left(slash);
}

} // namespace hv::serial
