// A ports folder as a bench or a careless user fills it: several names of one terminal, files and
// FIFOs that can never be ports. Each device is listed once, what is no port is never opened, and
// a watcher's repeated looks pass over what they already know is no port until it changes.
#include "serial/port_identity.h"
#include "serial/port_listing.h"

#include "support/async_test_support.h"
#include "support/folder_entries.h"
#include "support/pty_device.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace hv::serial;
using hv::testing::BlockedFifoWriter;
using hv::testing::PtyDevice;

class PortListingFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        hv::testing::ensureCoreApplication();
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override { qunsetenv(kSerialPortsVariable); }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    void link(const QString &name, const QString &target) const
    {
        ASSERT_TRUE(QFile::link(target, path(name))) << name.toStdString();
    }
    void file(const QString &name, const QByteArray &contents = "not a port\n") const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        f.write(contents);
    }
    void watchFolder() const { qputenv(kSerialPortsVariable, QFile::encodeName(m_dir.path())); }

    QTemporaryDir m_dir;
};

// Names that lead to one device count once: under the name listed before when there is one, else
// the first in text order. Names that lead nowhere are kept as given.
// What the system tells of a port's device, as a person choosing a port reads it: the parts it
// gives, once each, short and without control characters.
TEST(PortDescription, ThePartsGivenOnceEachShortAndPlain)
{
    const struct {
        const char *description, *manufacturer, *serial, *shown;
    } cases[] = {
        {"USB Serial Device", "FTDI", "A1B2C3", "USB Serial Device, FTDI, serial A1B2C3"},
        {"USB Serial Device", "", "", "USB Serial Device"},
        {"", "", "", ""},
        {"FT232R USB UART", "FTDI", "", "FT232R USB UART, FTDI"},
        {"STMicroelectronics Virtual COM", "STMicroelectronics", "", "STMicroelectronics Virtual COM"},
        {"Gimbal\x1b[2J\nport", "", "", "Gimbal [2J port"},
        {"", "Maker", "7", "Maker, serial 7"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(portDescriptionOf(QString::fromLatin1(c.description), QString::fromLatin1(c.manufacturer),
                                    QString::fromLatin1(c.serial)),
                  QString::fromLatin1(c.shown))
            << c.description;
    EXPECT_EQ(portDescriptionOf(QString(200, QLatin1Char('x')), {}, {}).size(), 60) << "bounded";
    // A pseudo-terminal has no device the system can tell of; a name that is gone neither.
    PtyDevice pty;
    EXPECT_EQ(portDescription(pty.path()), QString());
    EXPECT_EQ(portDescription(QStringLiteral("/dev/no-such-port")), QString());
}

TEST_F(PortListingFolder, EachDeviceOnceWhateverNamesLeadToIt)
{
    PtyDevice a, b;
    link(QStringLiteral("a1"), a.path());
    link(QStringLiteral("a2"), a.path());
    link(QStringLiteral("chain"), path(QStringLiteral("a2")));
    link(QStringLiteral("b"), b.path());
    const QString a1 = path(QStringLiteral("a1")), a2 = path(QStringLiteral("a2")), chain = path(QStringLiteral("chain")),
                  bLink = path(QStringLiteral("b"));
    struct Case {
        const char *name;
        QStringList ports;
        QStringList preferred;
        QStringList kept;
    };
    const std::vector<Case> cases = {
        {"two links", {a2, a1}, {}, {a1}},
        {"a link and the terminal itself", {a1, a.path()}, {}, {a.path()}},
        {"a link to a link", {chain, bLink, a2}, {}, {bLink, a2}},
        {"other devices keep their places", {bLink, a2, a1}, {}, {bLink, a1}},
        {"the name listed before wins", {a1, chain, a2}, {chain}, {chain}},
        {"a name given twice", {a1, a1}, {}, {a1}},
        {"names that lead nowhere", {QStringLiteral("COM3"), a1, QStringLiteral("COM3")}, {}, {"COM3", a1, "COM3"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(onePerDevice(c.ports, c.preferred), c.kept) << c.name;

    // The listing of a folder holding them: one name per terminal.
    watchFolder();
    EXPECT_EQ(listSerialPorts(), (QStringList{a1, bLink}));
}

// A file, a FIFO, hundreds of files and links to them are never listed
// (so never opened: the writer waiting on the FIFO stays blocked), and a watcher's looks pass
// over them without reading them again until their name leads to another file. A link is
// followed at every look, and an entry that turns into a link to a terminal is listed at once.
TEST_F(PortListingFolder, EntriesThatAreNoPortsAreNeverOpenedAndPassedOverUntilTheyChange)
{
    PtyDevice terminal, later;
    BlockedFifoWriter fifo(path(QStringLiteral("fifo")));
    ASSERT_TRUE(fifo.started());
    constexpr int kFiles = 500;
    for (int i = 0; i < kFiles; ++i)
        file(QStringLiteral("file%1").arg(i, 3, 10, QLatin1Char('0')));
    file(QStringLiteral("notes.txt"));
    link(QStringLiteral("to-notes"), path(QStringLiteral("notes.txt")));
    link(QStringLiteral("to-fifo"), path(QStringLiteral("fifo")));
    link(QStringLiteral("port"), terminal.path());
    const QString port = path(QStringLiteral("port"));
    const int links = 3;
    watchFolder();

    PortLooks looks;
    EXPECT_EQ(looks.look(), QStringList{port});
    EXPECT_EQ(looks.memory().examined, kFiles + 2 + links);
    EXPECT_EQ(looks.look(), QStringList{port});
    EXPECT_EQ(looks.memory().examined, links) << "only the links are followed again";

    // New contents and times do not make a file a port: still passed over.
    file(QStringLiteral("file001"), QByteArray(4096, 'x'));
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("file002")), QFile::ReadOwner));
    EXPECT_EQ(looks.look(), QStringList{port});
    EXPECT_EQ(looks.memory().examined, links);

    // A name that leads to another file is read again: a FIFO in a file's place is still no port;
    // the file replaced by a link to a terminal is one.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("file000"))));
    BlockedFifoWriter secondFifo(path(QStringLiteral("file000")));
    ASSERT_TRUE(secondFifo.started());
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("notes.txt"))));
    link(QStringLiteral("notes.txt"), later.path());
    EXPECT_EQ(looks.look(), (QStringList{path(QStringLiteral("notes.txt")), port}))
        << "the link to the replaced file leads to the same terminal: listed once";
    EXPECT_EQ(looks.memory().examined, links + 2);

    EXPECT_TRUE(fifo.stillBlocked()) << "the FIFO was opened";
    EXPECT_TRUE(secondFifo.stillBlocked()) << "the FIFO in a file's place was opened";
    EXPECT_TRUE(fifo.release()) << "the writer was not waiting on the FIFO";
    EXPECT_TRUE(secondFifo.release()) << "the writer was not waiting on the second FIFO";
}

// A watcher's listing keeps the name it listed for a device while that name is there, even when
// another name of it that sorts first turns up (a product being updated never changes its port).
TEST_F(PortListingFolder, AWatcherKeepsTheNameItListedForADevice)
{
    PtyDevice terminal;
    link(QStringLiteral("port"), terminal.path());
    watchFolder();
    PortLooks looks;
    EXPECT_EQ(looks.look(), QStringList{path(QStringLiteral("port"))});
    link(QStringLiteral("another-name"), terminal.path());
    link(QStringLiteral("yet-another"), terminal.path());
    EXPECT_EQ(looks.look(), QStringList{path(QStringLiteral("port"))});
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("port"))));
    EXPECT_EQ(looks.look(), QStringList{path(QStringLiteral("another-name"))});
    EXPECT_EQ(listSerialPortsQuietly(), QStringList{path(QStringLiteral("another-name"))});
}

} // namespace

namespace {

// The ports of one product are the interfaces of one USB device: the system's own record of each
// tty's device (a fake sysfs tree here, laid out as Linux lays out /sys) pairs them.
TEST_F(PortListingFolder, PortsArePairedByTheUSBDeviceTheSystemRecordsForThem)
{
    const QString usb = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1");
    struct Tty {
        const char *name;   // the tty's name in class/tty (and the node's under nodes/)
        const char *device; // where its device link leads under the root; nullptr: no class/tty entry
    };
    const Tty ttys[] = {
        {"ttyUSB0", "1-1/1-1:1.0/ttyUSB0"},  // a USB-serial converter's first interface
        {"ttyUSB1", "1-1/1-1:1.2/ttyUSB1"},  // its second: the same USB device
        {"ttyACM0", "1-1/1-1.4/1-1.4:1.0"},  // a device behind a hub on that port: another device
        {"ttyS0", nullptr},                  // a built-in port (set below): no USB device
        {"ttyX9", nullptr},                  // nothing recorded
    };
    ASSERT_TRUE(QDir(path("nodes")).mkpath("."));
    for (const Tty &tty : ttys) {
        file(QStringLiteral("nodes/%1").arg(tty.name));
        if (!tty.device)
            continue;
        const QString device = QStringLiteral("sys/%1/%2").arg(usb, tty.device);
        ASSERT_TRUE(QDir(path(device)).mkpath("."));
        ASSERT_TRUE(QDir(path(QStringLiteral("sys/class/tty/%1").arg(tty.name))).mkpath("."));
        link(QStringLiteral("sys/class/tty/%1/device").arg(tty.name), QStringLiteral("../../../%1/%2").arg(usb, tty.device));
    }
    ASSERT_TRUE(QDir(path("sys/devices/platform/serial8250/tty/ttyS0")).mkpath("."));
    ASSERT_TRUE(QDir(path("sys/class/tty/ttyS0")).mkpath("."));
    link("sys/class/tty/ttyS0/device", "../../../devices/platform/serial8250");
    // A bench's link to a node is the node's; a pseudo-terminal is found as pts!N, as the kernel
    // writes a device name holding a slash.
    link("gimbal-bc", path("nodes/ttyUSB1"));
    PtyDevice pty;
    const QString ptsName = pty.path().mid(QStringLiteral("/dev/").size()).replace('/', '!');
    ASSERT_TRUE(QDir(path(QStringLiteral("sys/%1/1-2/1-2:1.0").arg(usb))).mkpath("."));
    ASSERT_TRUE(QDir(path(QStringLiteral("sys/class/tty/%1").arg(ptsName))).mkpath("."));
    link(QStringLiteral("sys/class/tty/%1/device").arg(ptsName), QStringLiteral("../../../%1/1-2/1-2:1.0").arg(usb));

    const QString root = QFileInfo(path("sys")).canonicalFilePath();
    const QString bus = root + '/' + usb;
    const struct {
        QString port;
        QString device;
    } cases[] = {
        {path("nodes/ttyUSB0"), bus + "/1-1"}, {path("nodes/ttyUSB1"), bus + "/1-1"}, {path("gimbal-bc"), bus + "/1-1"},
        {path("nodes/ttyACM0"), bus + "/1-1/1-1.4"}, {path("nodes/ttyS0"), ""}, {path("nodes/ttyX9"), ""},
        {path("nodes/gone"), ""}, {pty.path(), bus + "/1-2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(usbDeviceOf(c.port, root), c.device) << c.port.toStdString();

    // The test root counts only for a program run from its build tree (as this test is).
    qputenv("HALVORINE_TEST_SYSFS_ROOT", root.toLocal8Bit());
    EXPECT_EQ(sysfsRoot(), root);
    EXPECT_EQ(usbDeviceOf(path("nodes/ttyUSB0")), bus + "/1-1");
    qunsetenv("HALVORINE_TEST_SYSFS_ROOT");
    EXPECT_EQ(sysfsRoot(), "/sys");
}

TEST(PortPairing, TheUSBDeviceInASysfsPathOrAWindowsLocationPath)
{
    const struct {
        const char *path;
        const char *device;
    } sysfs[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2.4/3-2.4.1/3-2.4.1:1.2", "/sys/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2.4/3-2.4.1"},
        {"/sys/devices/platform/serial8250/tty/ttyS0", ""},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1", ""},
        {"", ""},
    };
    for (const auto &c : sysfs)
        EXPECT_EQ(usbDeviceOfSysfsPath(c.path), c.device) << c.path;
    const struct {
        const char *location;
        const char *device;
    } windows[] = {
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USBMI(0)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USBMI(2)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(1)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(1)"},
        {"ACPI(_SB_)#ACPI(PCI0)#ACPI(LPCB)#ACPI(UAR1)", ""},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)", ""},
    };
    for (const auto &c : windows)
        EXPECT_EQ(usbDeviceOfLocationPath(c.location), c.device) << c.location;
}

} // namespace
