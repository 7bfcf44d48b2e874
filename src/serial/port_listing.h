#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace hv::serial {

// Name of the variable that, when set, replaces port enumeration: comma-separated port
// names or paths (how tests and demos point the tool at simulated devices). An entry that is a
// folder stands for what it holds at the moment of listing: its entries, and those of its
// subfolders one level down (a folder of links per product, made by udev rules on a service
// bench or by the simulator), so ports come and go as the links do. Only what leads to a character
// device counts as a port there: a regular file, a FIFO, a socket or a link to one is left out
// (never opened: opening a FIFO would wake whoever waits to write into it).
inline constexpr const char *kSerialPortsVariable = "HALVORINE_SERIAL_PORTS";

// The serial ports of this machine in ascending text order (COM10 before COM3), Bluetooth
// serial ports left out, each device once (see onePerDevice). Logs "Listed {n} serial port(s) in
// {ms}ms" (logger SerialHelpers).
QStringList listSerialPorts();
// The same listing without its log line.
QStringList listSerialPortsQuietly();

// What a watcher remembers of its ports folders between looks: the entries that can never be
// ports, as the folder read gave them (inode and kind). A file's kind never changes while its
// inode stays, so until its name leads to another inode or kind the entry is passed over without
// another look at it (its size, times and contents do not matter). A link is followed at every
// look (its target may be replaced), but is listed only when it leads to a character device.
struct FolderMemory {
    struct NotAPort {
        quint64 inode = 0;
        int kind = 0;
        bool operator==(const NotAPort &) const = default;
    };
    QHash<QString, NotAPort> notPorts;
    int examined = 0; // folder entries whose kind was read from the file system at the last look
};

// The listing of a watcher that looks every second: what listSerialPortsQuietly() gives, but a
// folder holding thousands of files that are no ports costs one folder read per look, and when
// two names lead to one device the name listed before is kept (a port in use never changes its
// name).
class PortLooks {
public:
    QStringList look();
    const FolderMemory &memory() const { return m_memory; }

private:
    FolderMemory m_memory;
    QStringList m_listed;
};

// A listing function for a watcher: one PortLooks kept between its calls.
std::function<QStringList()> portLooks();

// The ports with each device once: names that lead to the same device (two links to one
// terminal, a link and the node itself) count as one, under a name of `preferred` when one of
// them is there, else the first in text order. The device is told by its device number (or, for
// what is not a device, its file system and inode), not by the name; a name that leads nowhere is
// kept as it is. On Windows a COM name is the device: names are kept. Order is kept otherwise.
QStringList onePerDevice(const QStringList &ports, const QStringList &preferred = {});

// The folder a port's name lies in ("" for a bare name such as COM3). Ports of one product share
// it when a bench keeps each product's links in a folder of its own; ports in different folders
// never belong to one product.
QString portFolder(const QString &port);

// The port names among (device name, data) pairs as the Windows SERIALCOMM key holds them:
// values that are not text or are empty are skipped, and so are Bluetooth devices (name
// containing "bthmodem" or "bluetooth" in any case). Not sorted.
QStringList portsFromDeviceMap(const QList<QPair<QString, QVariant>> &values);

// The ports named by a HALVORINE_SERIAL_PORTS value, folders expanded (see above). Not sorted.
// Names given one by one are kept as they are. With a memory, the folder entries it holds are
// passed over while unchanged, and the memory is replaced by what this listing found.
QStringList portsFromVariable(const QString &value, FolderMemory *memory = nullptr);

} // namespace hv::serial
