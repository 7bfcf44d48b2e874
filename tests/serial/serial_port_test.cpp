#include "support/async_test_support.h"
#include "serial/port_listing.h"
#include "serial/port_open_error.h"
#include "support/folder_entries.h"
#include "support/pty_device.h"
#include "serial/line_quiet.h"
#include "serial/serial_helpers.h"
#include "serial/serial_port_sink.h"
#include "support/log_capture.h"
#include "services/error.h"
#include "services/logging_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hv::serial;
using namespace std::chrono_literals;
using hv::testing::PtyDevice;

namespace {

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hv::testing::ensureCoreApplication();
        logs.restart();
    }
    hv::testing::LogCapture logs;
};

// Every kind opens a pseudo-terminal, the STM32 kind's even parity included: the settings go in
// before open(), where a pty accepts them.
TEST_F(SerialPortTest, EveryKindOpensWithItsSettingsAndLogsItsText)
{
    PtyDevice device;
    const struct {
        std::unique_ptr<BytePort> (*open)(const QString &);
        const char *text;
    } kinds[] = {
        {openHalvorinePort, "Halvorine"},
        {openBasecamPort, "Basecam"},
        {openDfuPort, "STM32 DFU"},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.text);
        auto port = kind.open(device.path());
        ASSERT_TRUE(port->isOpen());
        EXPECT_EQ(device.openedByOthers(), 1);
        port->write("ping");
        EXPECT_TRUE(hv::testing::waitUntil([&] { return device.received.endsWith("ping"); }, 2s));
        EXPECT_TRUE(closePort(port.get()));
        EXPECT_EQ(device.openedByOthers(), 0);
    }
    const QStringList lines = logs.messages(QStringLiteral("SerialHelpers"));
    ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("FINE Opened Halvorine serial port " + device.path() + " in "));
    EXPECT_TRUE(lines[1].startsWith("FINE Closed serial port in "));
    EXPECT_TRUE(lines[2].startsWith("FINE Opened Basecam serial port "));
    EXPECT_TRUE(lines[4].startsWith("FINE Opened STM32 DFU serial port "));
}

// What the device sent while nobody held the port (a late answer to the last holder, the
// exchange of a killed program) is gone when any kind of port opens; what it sends after arrives.
TEST_F(SerialPortTest, EveryKindOpensOnACleanLine)
{
    PtyDevice device;
    for (auto open : {openHalvorinePort, openBasecamPort, openDfuPort}) {
        device.send("stale answer");
        hv::testing::spinFor(50ms);
        auto port = open(device.path());
        QByteArray arrived;
        QObject::connect(port.get(), &BytePort::bytesArrived, [&](const QByteArray &bytes) { arrived += bytes; });
        hv::testing::spinFor(150ms);
        EXPECT_EQ(arrived, QByteArray());
        device.send("fresh");
        EXPECT_TRUE(hv::testing::waitUntil([&] { return arrived == "fresh"; }, 2s)) << arrived.toStdString();
        closePort(port.get());
    }
}

// After an abort the line is let go quiet before the port closes: a module still answering is
// waited for (until 100 ms pass without a byte), but never longer than the bound.
TEST_F(SerialPortTest, WaitingForAQuietLineEndsAfterTheLastByteOrAtItsBound)
{
    PtyDevice device;
    auto port = openHalvorinePort(device.path());
    QTimer talker;
    int sent = 0;
    QObject::connect(&talker, &QTimer::timeout, [&] {
        if (sent++ < 10)
            device.send("late");
    });
    talker.start(30);
    QElapsedTimer clock;
    clock.start();
    const qint64 discarded = hv::testing::runAsync(waitUntilQuiet(*port), 5s);
    EXPECT_EQ(discarded, 40);
    EXPECT_GE(clock.elapsed(), 300 + 100);
    EXPECT_LT(clock.elapsed(), 1000);

    // A line that never goes quiet: the wait ends at its bound.
    sent = -1'000'000;
    clock.restart();
    hv::testing::runAsync(waitUntilQuiet(*port, 100ms, 600ms), 5s);
    EXPECT_GE(clock.elapsed(), 600);
    EXPECT_LT(clock.elapsed(), 1000);
    closePort(port.get());
}

TEST_F(SerialPortTest, MissingPortFailsToOpenAndLeavesNothingBehind)
{
    const QString missing = QStringLiteral("/dev/hv-no-such-port");
    try {
        openHalvorinePort(missing);
        FAIL() << "opened a port that does not exist";
    } catch (const hv::Error &e) {
        EXPECT_EQ(e.text(), "Qt SerialPort could not open port " + missing);
    }
}

// A port that cannot be had says why: missing, held by another program (the serial library's
// lock), or held by this one under another name; the text of the error stays the fixed one.
TEST_F(SerialPortTest, APortThatCannotBeOpenedSaysWhy)
{
    PtyDevice device;
    auto holder = openHalvorinePort(device.path());
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(device.path(), link));
    hv::testing::BlockedFifoWriter fifo(dir.filePath(QStringLiteral("fifo")));
    ASSERT_TRUE(fifo.started());
    const struct {
        const char *name;
        QString port;
        PortOpenProblem problem;
        QString reason;
    } cases[] = {
        {"missing", QStringLiteral("/dev/hv-no-such-port"), PortOpenProblem::missing, QStringLiteral("no such device")},
        {"held by another", device.path(), PortOpenProblem::busy, QStringLiteral("busy (another program is using it)")},
        {"held here under another name", link, PortOpenProblem::busy,
         "busy (this program has the same device open as " + device.path() + ")"},
        {"a FIFO (never opened)", dir.filePath(QStringLiteral("fifo")), PortOpenProblem::other,
         QStringLiteral("not a serial port (a FIFO)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            openBasecamPort(c.port);
            FAIL() << "opened";
        } catch (const PortOpenError &e) {
            EXPECT_EQ(e.text(), "Qt SerialPort could not open port " + c.port);
            EXPECT_EQ(e.failure().problem, c.problem);
            EXPECT_EQ(e.failure().reason, c.reason);
            EXPECT_EQ(e.causeLine(), "cannot open port " + c.port + ": " + c.reason);
            EXPECT_TRUE(e.failure().hint.isEmpty());
        }
    }
    EXPECT_TRUE(closePort(holder.get()));
    EXPECT_TRUE(fifo.stillBlocked()) << "the FIFO was opened";
    EXPECT_TRUE(fifo.release());
}

// Two names of one terminal (two links in a ports folder) are one device: while it is open under
// one, it does not open under the other, so no open saves the settings another open has just set.
// Every close puts back the line settings the terminal had (a shell's: echo, lines).
TEST_F(SerialPortTest, ATerminalOpensOnceUnderAnyNameAndGetsItsLineSettingsBack)
{
    PtyDevice device;
    ASSERT_TRUE(hv::testing::makeEchoByLines(device.path()));
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first")), second = dir.filePath(QStringLiteral("second"));
    ASSERT_TRUE(QFile::link(device.path(), first));
    ASSERT_TRUE(QFile::link(device.path(), second));
    for (auto open : {openHalvorinePort, openBasecamPort, openDfuPort}) {
        auto port = open(first);
        EXPECT_FALSE(hv::testing::echoesByLines(device.path())) << "the open port is raw";
        EXPECT_THROW(open(second), PortOpenError);
        EXPECT_THROW(openDfuPort(device.path()), PortOpenError);
        EXPECT_EQ(device.openedByOthers(), 1);
        EXPECT_TRUE(closePort(port.get()));
        EXPECT_TRUE(hv::testing::echoesByLines(device.path()));
        // Closed, it opens under the other name.
        port = open(second);
        EXPECT_TRUE(closePort(port.get()));
        EXPECT_TRUE(hv::testing::echoesByLines(device.path()));
    }
    {
        auto held = openHalvorinePort(second);
    }
    EXPECT_TRUE(hv::testing::echoesByLines(device.path())) << "destroyed without close";
    auto again = openHalvorinePort(first);
    EXPECT_TRUE(again->isOpen());
}

// The permission hint names the group of the device node and the command that adds the user to
// it, but only when that group may use the node; root's group is never offered.
TEST_F(SerialPortTest, ThePermissionHintNamesTheNodesGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another group needs root";
    const group *dialout = ::getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "no group dialout on this machine";
    QTemporaryDir dir;
    const struct {
        const char *name;
        gid_t group;
        mode_t mode;
        QString hint;
    } cases[] = {
        {"dialout may read and write", dialout->gr_gid, 0660,
         "Hint: %1 belongs to the group dialout; add your account to it with \"sudo usermod -aG dialout $USER\", "
         "then log out and in again."},
        {"the group may only read", dialout->gr_gid, 0640,
         "Hint: your account may not open %1; ask the administrator of this computer for access."},
        {"root's group", 0, 0660, "Hint: your account may not open %1; ask the administrator of this computer for access."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString node = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_'));
        QFile file(node);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_EQ(::chown(node.toLocal8Bit().constData(), 0, c.group), 0);
        ASSERT_EQ(::chmod(node.toLocal8Bit().constData(), c.mode), 0);
        EXPECT_EQ(permissionHint(node), c.hint.arg(node));
    }
    EXPECT_EQ(portDeviceNode(QStringLiteral("ttyUSB0")), "/dev/ttyUSB0");
    EXPECT_TRUE(permissionHint(QStringLiteral("/dev/hv-no-such-port")).isEmpty());
}

TEST_F(SerialPortTest, CloseWithoutPortIsHandledAndWritesAfterCloseDoNothing)
{
    EXPECT_FALSE(closePort(nullptr));
    EXPECT_EQ(logs.messages(QStringLiteral("SerialHelpers")).value(0),
              "WARNING Attempted to close a missing Qt SerialPort port; handled");

    PtyDevice device;
    auto port = openHalvorinePort(device.path());
    SerialPortSink sink(port.get());
    EXPECT_TRUE(closePort(port.get()));
    EXPECT_TRUE(closePort(port.get())) << "closing twice is harmless";
    EXPECT_NO_THROW(sink.add("late"));
    port.reset();
    EXPECT_NO_THROW(sink.add("after delete"));
    // Bytes sent later through a fresh port arrive after anything the closed one could still
    // have let through, so once they are in, the device has seen all it ever will.
    auto witness = openHalvorinePort(device.path());
    witness->write("witness");
    EXPECT_TRUE(hv::testing::waitUntil([&] { return device.received.endsWith("witness"); }, 2s));
    EXPECT_EQ(device.received, "witness");
}

// Short writes go straight to the descriptor; what the driver does not take at once is queued,
// and a later write must wait behind it. A block far larger than a pty's buffer, then a short
// one, must arrive whole and in order.
TEST_F(SerialPortTest, WritesLargerThanTheDriverTakesArriveWholeAndInOrder)
{
    PtyDevice device;
    auto port = openBasecamPort(device.path());
    QByteArray big(1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7 + i / 251) & 0x7F); // 7-bit: no tty translation applies
    port->write(big);
    port->write("tail");
    const QByteArray expected = big + "tail";
    EXPECT_TRUE(hv::testing::waitUntil([&] { return device.received.size() >= expected.size(); }, 20s))
        << device.received.size() << " of " << expected.size() << " bytes arrived";
    EXPECT_TRUE(device.received == expected) << "bytes lost, doubled or out of order";
    EXPECT_TRUE(closePort(port.get()));
}

// When the peer goes away the port must close itself and report once, not spin on errors.
TEST_F(SerialPortTest, VanishedPeerClosesThePortAndReportsOnce)
{
    PtyDevice device;
    auto port = openHalvorinePort(device.path());
    int failed = 0;
    int closed = 0;
    QObject::connect(port.get(), &BytePort::failed, [&] { ++failed; });
    QObject::connect(port.get(), &BytePort::closed, [&] { ++closed; });
    device.hangUp();
    EXPECT_TRUE(hv::testing::waitUntil([&] { return failed > 0 && closed > 0; }, 2s));
    // Whatever the hang-up still has queued runs now; it must not report again.
    QCoreApplication::processEvents();
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(port->isOpen());
    EXPECT_NO_THROW(port->write("x"));
}

TEST(PortListingTest, DeviceMapSkipsBluetoothAndNonText)
{
    const QList<QPair<QString, QVariant>> values = {
        {"\\Device\\Serial0", QStringLiteral("COM3")},
        {"\\Device\\BthModem0", QStringLiteral("COM5")},
        {"\\Device\\BTHMODEM1", QStringLiteral("COM6")},
        {"\\Device\\MyBluetoothLink", QStringLiteral("COM7")},
        {"\\Device\\VCP0", QStringLiteral("COM10")},
        {"\\Device\\Empty", QStringLiteral("")},
        {"\\Device\\Number", 4},
    };
    EXPECT_EQ(portsFromDeviceMap(values), (QStringList{"COM3", "COM10"}));
}

TEST(PortListingTest, VariableReplacesEnumerationAndIsSortedAsText)
{
    EXPECT_EQ(portsFromVariable(QStringLiteral(" COM3, ,/dev/pts/7,COM10,")), (QStringList{"COM3", "/dev/pts/7", "COM10"}));
    qputenv(kSerialPortsVariable, "COM3,COM10,COM2");
    EXPECT_EQ(listSerialPorts(), (QStringList{"COM10", "COM2", "COM3"}));
    qputenv(kSerialPortsVariable, "");
    EXPECT_TRUE(listSerialPorts().isEmpty()) << "an empty value means no ports, not enumeration";
    qunsetenv(kSerialPortsVariable);
}

// A folder in the variable stands for the links it holds at each listing: per-product subfolders
// one level down, links whose device is gone left out, so a product's ports come and go with them.
TEST(PortListingTest, AFolderListsItsLinksAsTheyComeAndGo)
{
    hv::testing::ensureCoreApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    // A terminal per link: names of one device are listed once (see port_listing_test.cpp).
    PtyDevice devices[6];
    QDir(root).mkpath(QStringLiteral("bench/vlt0/deeper"));
    QDir(root).mkpath(QStringLiteral("bench/vlt1"));
    int next = 0;
    const auto link = [&](const QString &name, const QString &target = {}) {
        ASSERT_TRUE(QFile::link(target.isEmpty() ? devices[next++].path() : target, root + QStringLiteral("/bench/") + name))
            << name.toStdString();
    };
    link(QStringLiteral("vlt0/port1"));
    link(QStringLiteral("vlt0/port0"));
    link(QStringLiteral("vlt0/deeper/port9"));
    link(QStringLiteral("vlt1/port0"), root + QStringLiteral("/gone"));
    link(QStringLiteral("vlt1/.hidden"));
    link(QStringLiteral("loose"));
    const QString bench = root + QStringLiteral("/bench");

    qputenv(kSerialPortsVariable, (QStringLiteral("COM3,") + bench).toLocal8Bit());
    EXPECT_EQ(listSerialPorts(), (QStringList{bench + "/loose", bench + "/vlt0/port0", bench + "/vlt0/port1", "COM3"}));
    link(QStringLiteral("vlt1/port1"));
    QFile::remove(bench + QStringLiteral("/vlt0/port1"));
    EXPECT_EQ(listSerialPortsQuietly(), (QStringList{bench + "/loose", bench + "/vlt0/port0", bench + "/vlt1/port1", "COM3"}));
    qunsetenv(kSerialPortsVariable);

    EXPECT_EQ(portFolder(bench + QStringLiteral("/vlt0/port0")), bench + QStringLiteral("/vlt0"));
    EXPECT_EQ(portFolder(QStringLiteral("/dev/ttyUSB0")), QStringLiteral("/dev"));
    EXPECT_EQ(portFolder(QStringLiteral("COM3")), QString());
}

} // namespace
