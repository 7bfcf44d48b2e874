/*
 * Builds the simulated ports of several products and keeps the names that lead to them in step
 * with their terminals. The same port pointers are held twice: grouped by product for plugging,
 * and in one flat list for rack-wide order. The links folder and the sysfs root act as switches:
 * while one is empty, its part of the work is skipped. Plugging goes from terminals to names and
 * unplugging from names to terminals. Control lines travel from the FIFO through readControl() to
 * handleControl(), which calls the same plug methods as other callers.
 */
#include "devsim/product_rack.h"

#include "devsim/scenario_loader.h"
#include "devsim/simulated_port.h"

#include "registry/project_ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv::devsim {

ProductRack::ProductRack(QList<Product> products, const QString &recordDirectory, std::chrono::nanoseconds byteTime,
                         QString linksFolder, QObject *parent)
    : QObject(parent), m_links(std::move(linksFolder))
{
    if (!m_links.isEmpty() && !QDir().mkpath(m_links))
        throw ScenarioException(QStringLiteral("cannot make the links folder %1").arg(m_links));
    for (const Product &product : products) {
        Slot slot{product.name, {}};
        for (const PortSpec &spec : product.scenario.ports) {
            // The index is the number of ports made so far, so it runs on across products: after a
            // product with 2 ports the next one starts at 2.
            auto *port = new SimulatedPort(spec, int(m_ports.size()), recordDirectory, byteTime, this);
            slot.ports.append(port);
            m_ports.append(port);
        }
        // The control unit resets its own Basecam controller into its bootloader on vltMcuBoot,
        // and a module behind two ports of one product is one module: never across products.
        for (auto *from : slot.ports)
            for (auto *to : slot.ports) {
                // This connection is also made from a port to itself, so a Basecam port reacts to
                // its own request. The flash results below go only to the other ports, as the
                // sender needs no copy of its own news.
                if (to->spec().basecam)
                    connect(from, &SimulatedPort::mcuBootRequested, to,
                            [to] { to->enterBootloader(QStringLiteral("vltMcuBoot system action")); });
                if (from != to) {
                    connect(from, &SimulatedPort::moduleFlashed, to, &SimulatedPort::adoptFlashedModule);
                    connect(from, &SimulatedPort::canDeviceFlashed, to, &SimulatedPort::adoptCanDeviceVersion);
                }
            }
        // Appended before the links are made, because makeLinks() finds the product by its index
        // in m_products.
        m_products.append(slot);
        if (!m_links.isEmpty())
            makeLinks(int(m_products.size()) - 1);
    }
}

ProductRack::~ProductRack()
{
    // The names go while the ports still exist, since removing the terminal entries asks each port
    // for its path.
    for (int i = 0; i < m_products.size(); ++i) {
        if (!m_links.isEmpty())
            removeLinks(i);
        if (!m_sysfs.isEmpty())
            removeUsbDevices(i);
    }
    if (m_control >= 0)
        ::close(m_control);
    if (!m_controlPath.isEmpty())
        QFile::remove(m_controlPath);
    // The ports are children of the rack too. Deleting them here, not in ~QObject, means they go
    // while the rack's members are still alive; each one then drops out of the child list, so none
    // is deleted twice.
    qDeleteAll(m_ports);
}

QString ProductRack::serialPortsValue() const
{
    // The folder stays valid when a product is plugged in again on new terminals, which a list of
    // paths such as "/dev/pts/3,/dev/pts/4" would not.
    if (!m_links.isEmpty())
        return m_links;
    QStringList paths;
    for (const SimulatedPort *port : m_ports)
        paths.append(port->path());
    return paths.join(QLatin1Char(','));
}

QStringList ProductRack::portLines() const
{
    QStringList lines;
    // Runs on across products, matching the indices used for faults and recordings, while the port
    // number in a link starts again at 0 for each product.
    int index = 0;
    for (int p = 0; p < m_products.size(); ++p) {
        for (int i = 0; i < m_products[p].ports.size(); ++i, ++index) {
            const SimulatedPort *port = m_products[p].ports[i];
            const int id = port->spec().projectId;
            QString line = QStringLiteral("port %1 %2 %3 (%4)%5")
                               .arg(index)
                               .arg(m_links.isEmpty() ? port->path() : linkPath(p, i))
                               .arg(registry::projectIdName(registry::projectIdFromNumber(id)))
                               .arg(id)
                               .arg(port->spec().basecam ? (port->spec().inBootloader ? QStringLiteral(" basecam bootloader")
                                                                                      : QStringLiteral(" basecam"))
                                                         : QString());
            if (m_products.size() > 1)
                line += QStringLiteral(" product %1 %2").arg(p).arg(m_products[p].name);
            lines.append(line);
        }
    }
    return lines;
}

// The port number counts within the product: port 1 of "vlt0" is "<links>/vlt0/port1". Making,
// removing and printing links all go through here, so they agree on the name.
QString ProductRack::linkPath(int product, int port) const
{
    return QStringLiteral("%1/%2/port%3").arg(m_links, m_products[product].name).arg(port);
}

void ProductRack::makeLinks(int product)
{
    makeLinks(product, product);
}

// Fills the folder of `names` with links to the terminals of `product`. The two are the same for
// an ordinary plug and differ only for plugAs(), which has checked that both have as many ports.
void ProductRack::makeLinks(int product, int names)
{
    QDir().mkpath(m_links + QLatin1Char('/') + m_products[names].name);
    for (int i = 0; i < m_products[product].ports.size(); ++i) {
        const QString link = linkPath(names, i);
        // QFile::link() does not replace an existing entry, so an old link to an earlier terminal
        // has to go first.
        QFile::remove(link);
        if (!QFile::link(m_products[product].ports[i]->path(), link))
            throw ScenarioException(QStringLiteral("cannot make the link %1").arg(link));
    }
}

void ProductRack::removeLinks(int product)
{
    for (int i = 0; i < m_products[product].ports.size(); ++i)
        QFile::remove(linkPath(product, i));
    // rmdir takes only an empty folder, so one that holds anything else stays.
    QDir().rmdir(m_links + QLatin1Char('/') + m_products[product].name);
}

namespace {
const QString kUsbBus = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1");

// A terminal's name in class/tty: its path under /dev with '/' as '!' ("pts!3").
QString ttyName(const QString &path)
{
    // "/dev/pts/3" becomes "pts!3": the first 5 characters are dropped, then the slash is
    // replaced, since a slash cannot be part of a folder name.
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : QFileInfo(path).fileName();
    return name.replace(QLatin1Char('/'), QLatin1Char('!'));
}
} // namespace

void ProductRack::recordUsbDevices(const QString &root)
{
    if (!QDir().mkpath(root))
        throw ScenarioException(QStringLiteral("cannot make the sysfs folder %1").arg(root));
    // Set before the entries are written, as writeUsbDevices() reads it. From here on plug() and
    // unplug() keep the entries current as well.
    m_sysfs = root;
    for (int p = 0; p < m_products.size(); ++p)
        if (m_products[p].ports.first()->isPlugged())
            writeUsbDevices(p);
}

void ProductRack::writeUsbDevices(int product)
{
    const QDir root(m_sysfs);
    for (int i = 0; i < m_products[product].ports.size(); ++i) {
        // Product 0, port 1 gives ".../usb1/1-1/1-1:1.1". Ports of one product share the "1-1"
        // part and differ in the interface number, which is what pairs them.
        const QString device = QStringLiteral("%1/1-%2/1-%2:1.%3").arg(kUsbBus).arg(product + 1).arg(i);
        const QString tty = QStringLiteral("class/tty/") + ttyName(m_products[product].ports[i]->path());
        QFile::remove(root.filePath(tty + QStringLiteral("/device")));
        if (!root.mkpath(device) || !root.mkpath(tty)
            || !QFile::link(QStringLiteral("../../../") + device, root.filePath(tty + QStringLiteral("/device"))))
            throw ScenarioException(QStringLiteral("cannot record the USB device of %1 under %2")
                                        .arg(m_products[product].ports[i]->path(), m_sysfs));
    }
}

void ProductRack::removeUsbDevices(int product)
{
    const QDir root(m_sysfs);
    for (int i = 0; i < m_products[product].ports.size(); ++i) {
        const QString tty = QStringLiteral("class/tty/") + ttyName(m_products[product].ports[i]->path());
        // The link goes first, because rmdir fails on a folder that is not empty.
        QFile::remove(root.filePath(tty + QStringLiteral("/device")));
        root.rmdir(tty);
    }
}

void ProductRack::plug(int product)
{
    if (product < 0 || product >= m_products.size())
        throw ScenarioException(QStringLiteral("no product %1").arg(product));
    // The ports come first: links and terminal entries are made from the paths they have after
    // plugging.
    for (SimulatedPort *port : m_products[product].ports)
        port->plug();
    if (!m_links.isEmpty())
        makeLinks(product);
    if (!m_sysfs.isEmpty())
        writeUsbDevices(product);
}

void ProductRack::plugAs(int product, int names)
{
    // All checks come before the first change, so a refused request leaves terminals and links as
    // they were. The larger number is reported, which is the wrong one when an index is too high.
    if (product < 0 || product >= m_products.size() || names < 0 || names >= m_products.size())
        throw ScenarioException(QStringLiteral("no product %1").arg(std::max(product, names)));
    if (m_links.isEmpty())
        throw ScenarioException(QStringLiteral("\"plug N as M\" needs --links"));
    if (m_products[product].ports.size() != m_products[names].ports.size())
        throw ScenarioException(QStringLiteral("products %1 and %2 have different ports").arg(product).arg(names));
    if (m_products[names].ports.first()->isPlugged())
        throw ScenarioException(QStringLiteral("product %1 is still plugged in").arg(names));
    if (!m_products[product].ports.first()->isPlugged())
        plug(product);
    // After "plug 1 as 0" the links of product 0 lead to product 1's terminals, and product 1
    // keeps its own links too. The USB entries need no change, since they are filed by terminal
    // and not by link name.
    makeLinks(product, names);
}

void ProductRack::unplug(int product)
{
    if (product < 0 || product >= m_products.size())
        throw ScenarioException(QStringLiteral("no product %1").arg(product));
    // The links go first, as a USB device's nodes do, then the lines.
    if (!m_links.isEmpty())
        removeLinks(product);
    if (!m_sysfs.isEmpty())
        removeUsbDevices(product);
    for (SimulatedPort *port : m_products[product].ports)
        port->unplug();
}

void ProductRack::listenForControl(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // A FIFO that is already there is used as it is.
    if (::mkfifo(name.constData(), 0600) != 0 && errno != EEXIST)
        throw ScenarioException(QStringLiteral("cannot make the control FIFO %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // Opened for writing too, so the FIFO never reads as ended while no writer holds it.
    m_control = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_control < 0)
        throw ScenarioException(QStringLiteral("cannot open the control FIFO %1").arg(path));
    // Stored only once the open has worked, so the destructor does not remove a path that this
    // rack failed to open.
    m_controlPath = path;
    m_controlNotifier = new QSocketNotifier(m_control, QSocketNotifier::Read, this);
    connect(m_controlNotifier, &QSocketNotifier::activated, this, &ProductRack::readControl);
}

// Reads until the non-blocking descriptor has no more to give, then handles each complete line.
// One read may bring several lines or half of one; a rest without a newline waits in
// m_controlPending for the next call.
void ProductRack::readControl()
{
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(m_control, buffer, sizeof buffer);
        if (n <= 0)
            break;
        m_controlPending.append(buffer, n);
    }
    qsizetype end;
    while ((end = m_controlPending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_controlPending.left(end)).trimmed();
        m_controlPending.remove(0, end + 1);
        if (!line.isEmpty())
            handleControl(line);
    }
}

// Called from a notifier's slot, so errors are caught and printed here and do not escape into the
// event loop. A bad line therefore leaves the simulator running.
void ProductRack::handleControl(const QString &line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool ok = false;
    // With 1 or 3 words nothing is parsed and `ok` stays false, which the check below turns into
    // the "expected" message. "plug -1" does parse, and is refused later by plug() as an unknown
    // product.
    const int product = words.size() == 2 || words.size() == 4 ? words[1].toInt(&ok) : -1;
    bool namesOk = false;
    const int names = words.size() == 4 && words[2] == QLatin1String("as") ? words[3].toInt(&namesOk) : -1;
    try {
        // Four words are accepted only as "plug N as M": without "as" or with a bad M, namesOk is
        // false, and "unplug 1 as 0" fails on its first word.
        if (!ok || (words[0] != QLatin1String("plug") && words[0] != QLatin1String("unplug"))
            || (words.size() == 4 && (words[0] != QLatin1String("plug") || !namesOk)))
            throw ScenarioException(
                QStringLiteral("expected \"plug N\", \"unplug N\" or \"plug N as M\", got \"%1\"").arg(line));
        if (words.size() == 4) {
            plugAs(product, names);
            QStringList paths;
            for (const SimulatedPort *port : m_products[product].ports)
                paths.append(port->path());
            std::printf("plugged %d as %d %s\n", product, names, qPrintable(paths.join(QLatin1Char(','))));
        } else if (words[0] == QLatin1String("plug")) {
            plug(product);
            // Collected after plugging, so the answer shows the terminals now in use.
            QStringList paths;
            for (const SimulatedPort *port : m_products[product].ports)
                paths.append(port->path());
            std::printf("plugged %d %s\n", product, qPrintable(paths.join(QLatin1Char(','))));
        } else {
            unplug(product);
            std::printf("unplugged %d\n", product);
        }
    } catch (const std::exception &error) {
        std::printf("control: %s\n", error.what());
    }
    // Whoever wrote the command may be waiting for the answer on a pipe, so it must not stay in
    // the buffer.
    std::fflush(stdout);
}

} // namespace hv::devsim
