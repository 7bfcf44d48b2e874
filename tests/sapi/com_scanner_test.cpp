#include "sapi/com_scanner.h"
#include "sapi/port_resolution.h"
#include "sapi/bench_products.h"
#include "sapi/product_grouping.h"
#include "sapi/soft_power_cycle.h"
#include "sapi_test_support.h"
#include "support/async_test_support.h"
#include "support/fake_byte_port.h"
#include "support/pty_device.h"
#include "serial/serial_helpers.h"
#include "services/error.h"
#include "services/logger_names.h"

#include <QElapsedTimer>
#include <QMap>
#include <QSerialPort>

#include <gtest/gtest.h>

#include <memory>

using namespace hv::sapi;
using namespace std::chrono_literals;
using hv::registry::HalvorineProduct;
using hv::registry::HalvorineProjectIds;
using hv::testing::hexFrame;
using hv::testing::PtyDevice;
using hv::testing::runAsync;

namespace {

const QByteArray kBoardInfo(18, '\x01');

// The Basecam controller: deaf to SAPI identify (it is at another baud rate in reality), answers
// board information.
void basecamController(PtyDevice &device, const SapiPacket &packet)
{
    if (packet.commandId == 0x56)
        device.sendPacket(0x56, kBoardInfo);
}

class ComScannerTest : public ::testing::Test {
protected:
    void SetUp() override { hv::testing::ensureCoreApplication(); }

    ScanServices optionsFor(const QStringList &ports)
    {
        ScanServices options;
        options.listPorts = [ports] { return ports; };
        return options;
    }

    static QString describe(const QList<ScanResult> &results)
    {
        QStringList parts;
        for (const ScanResult &r : results)
            parts << (r.projectId ? hv::registry::projectIdName(*r.projectId) : QStringLiteral("none"));
        return parts.join(',');
    }
};

// One scan over the kinds of answer a port can give: a module, a module with an unknown number,
// a Basecam controller and a silent port; ports are visited in listing order and all left closed.
TEST_F(ComScannerTest, ScansEachKindOfDeviceAndLeavesEveryPortClosed)
{
    PtyDevice gcu, unknown, basecam, silent;
    gcu.onPacket = [](PtyDevice &d, const SapiPacket &p) { hv::testing::answerIdentify(d, p, 2); };
    unknown.onPacket = [](PtyDevice &d, const SapiPacket &p) { hv::testing::answerIdentify(d, p, 200); };
    basecam.onPacket = basecamController;
    const QStringList ports = {gcu.path(), unknown.path(), basecam.path(), silent.path()};

    hv::testing::LogCapture logs;
    const auto results = runAsync(scanAllPorts(optionsFor(ports)), 10s);
    EXPECT_EQ(describe(results), "GCU_ID,INVALID_PROJECT,BC_MCU_ID,none");
    for (int i = 0; i < ports.size(); ++i)
        EXPECT_EQ(results[i].port, ports[i]);

    for (PtyDevice *device : {&gcu, &unknown, &basecam, &silent})
        EXPECT_EQ(device->openedByOthers(), 0) << device->path().toStdString();

    // A module that identified, even with an unknown number, is not probed as Basecam.
    EXPECT_EQ(unknown.received.toHex(), "24060107001eca");
    // The Basecam probe flushes the line with 255 zero bytes before its first frame; a port that
    // answered neither then gets the STM32 bootloader's sync byte.
    EXPECT_TRUE(silent.received.endsWith(QByteArray(255, '\0') + hexFrame("245600567406") + QByteArray("\x7f", 1)));
    EXPECT_FALSE(basecam.received.contains('\x7f')) << "a controller that answered is not asked";

    const QStringList lines = logs.lines("COMScanner");
    EXPECT_TRUE(lines.contains("INFO COMScanner: Scanning 4 serial port(s)"));
    EXPECT_TRUE(lines.contains("INFO COMScanner: Port " + gcu.path() + " responded as Halvorine targetId=2"));
    EXPECT_TRUE(lines.contains("INFO COMScanner: Port " + basecam.path() + " responded as Basecam"));
    EXPECT_TRUE(lines.contains("INFO COMScanner: Port " + silent.path() + " did not respond as known device"));
    EXPECT_EQ(lines.filter(QStringLiteral("with projectId=HalvorineProjectIds.GCU_ID")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("with projectId=null")).size(), 1);
}

// Silent ports are probed at the same time: six of them and a module take about one silent
// port's probe (identify time-out, then the Basecam time-out), not six, and the results keep the
// listing order even though the module answers first.
TEST_F(ComScannerTest, ProbesAllPortsAtOnceAndKeepsTheListingOrder)
{
    PtyDevice silent[6];
    PtyDevice gcu;
    gcu.onPacket = [](PtyDevice &d, const SapiPacket &p) { hv::testing::answerIdentify(d, p, 2); };
    QStringList ports;
    for (PtyDevice &device : silent)
        ports << device.path();
    ports.insert(3, gcu.path());
    ScanServices options = optionsFor(ports);
    const auto oneProbe = options.identifyTimeout + options.boardInfoTimeout + options.bootloaderSyncTimeout;

    QElapsedTimer clock;
    clock.start();
    const auto results = runAsync(scanAllPorts(options), 20s);
    const auto took = std::chrono::milliseconds(clock.elapsed());
    EXPECT_EQ(describe(results), "none,none,none,GCU_ID,none,none,none");
    for (int i = 0; i < ports.size(); ++i)
        EXPECT_EQ(results[i].port, ports[i]);
    // One after another would take six probes; allow a loaded machine twice one probe.
    EXPECT_LT(took, 2 * oneProbe) << took.count() << " ms";
    for (PtyDevice &device : silent)
        EXPECT_TRUE(device.received.endsWith(hexFrame("245600567406") + QByteArray("\x7f", 1)))
            << "every silent port got the Basecam probe, then the bootloader's";
    EXPECT_EQ(gcu.openedByOthers(), 0);
}

// Ports that cannot be had (missing, held open elsewhere, vanishing mid-request) are reported as
// nothing known, quickly, and without leaving anything open; one that could not be opened says why.
TEST_F(ComScannerTest, PortsThatCannotBeHadAreNothingKnown)
{
    PtyDevice busy, vanishing;
    // The busy port answers, so a scan that got it despite the holder would say so.
    busy.onPacket = [](PtyDevice &d, const SapiPacket &p) { hv::testing::answerIdentify(d, p, 2); };
    vanishing.onPacket = [](PtyDevice &d, const SapiPacket &) { d.hangUp(); };
    const auto holder = hv::serial::openHalvorinePort(busy.path());
    const QString missing = QStringLiteral("/dev/hv-missing-port");

    QElapsedTimer stopwatch;
    stopwatch.start();
    const hv::serial::PortOpenFailure noDevice{hv::serial::PortOpenProblem::missing, QStringLiteral("no such device"), {}};
    EXPECT_EQ(runAsync(scanPort(missing, optionsFor({})), 5s), (ScanResult{missing, std::nullopt, noDevice}));
    EXPECT_LT(stopwatch.elapsed(), 500) << "a missing port must fail at open, not by time-out";

    stopwatch.restart();
    EXPECT_EQ(runAsync(scanPort(vanishing.path(), optionsFor({})), 5s), (ScanResult{vanishing.path(), std::nullopt}));
    EXPECT_LT(stopwatch.elapsed(), 900) << "a vanished port must fail at once, not after the 1 s identify time-out";
    EXPECT_EQ(vanishing.openedByOthers(), 0);

    // Qt's lock on the port makes a second open fail, as a port held by another program would;
    // the premise is checked on the system before the scanner is.
    {
        QSerialPort second(busy.path());
        ASSERT_FALSE(second.open(QIODevice::ReadWrite)) << "this system lets a held port be opened twice";
    }
    stopwatch.restart();
    const hv::serial::PortOpenFailure held{hv::serial::PortOpenProblem::busy,
                                           QStringLiteral("busy (another program is using it)"), {}};
    EXPECT_EQ(runAsync(scanPort(busy.path(), optionsFor({})), 5s), (ScanResult{busy.path(), std::nullopt, held}));
    EXPECT_LT(stopwatch.elapsed(), 500) << "a held port must fail at open, not by time-out";
    EXPECT_TRUE(busy.received.isEmpty()) << "nothing may be sent through a port another holds";
    EXPECT_EQ(busy.openedByOthers(), 1) << "only the holder has it open";
}

TEST_F(ComScannerTest, ResolvesAutoPortsByScanningOnlyWhenAsked)
{
    PtyDevice coproc, gcu;
    coproc.onPacket = [](PtyDevice &d, const SapiPacket &p) { hv::testing::answerIdentify(d, p, 6); };
    gcu.onPacket = [](PtyDevice &d, const SapiPacket &p) { hv::testing::answerIdentify(d, p, 2); };
    const QStringList ports = {coproc.path(), gcu.path()};
    const auto logger = hv::services::LoggerName::cli;
    hv::testing::LogCapture logs;

    EXPECT_EQ(runAsync(resolvePortForTarget("COM9", HalvorineProjectIds::GCU_ID, logger, optionsFor(ports)), 5s),
              std::optional<QString>("COM9"));
    EXPECT_TRUE(coproc.received.isEmpty()) << "a given port needs no scan";

    // SPINE_ID is reached through GCU_ID or COPROC_ID; the first port in order wins.
    EXPECT_EQ(runAsync(resolvePortForTarget("auto", HalvorineProjectIds::SPINE_ID, logger, optionsFor(ports)), 5s),
              std::optional<QString>(coproc.path()));
    EXPECT_EQ(runAsync(resolveGcuPort("auto", logger, optionsFor(ports)), 5s), std::optional<QString>(gcu.path()));
    EXPECT_EQ(runAsync(resolvePortForTarget("auto", HalvorineProjectIds::BC_CAN_HUB1_ID, logger, optionsFor(ports)), 5s),
              std::nullopt);
    EXPECT_TRUE(logs.lines("CLI").contains("INFO CLI: Auto-resolved GCU port " + gcu.path() + " (HalvorineProjectIds.GCU_ID)"));
}

TEST_F(ComScannerTest, SoftPowerCyclesSendTheirFramesInOrderAndCloseThePort)
{
    PtyDevice gimbal;
    const SoftPowerCycleWaits shortWaits{20ms, 20ms, 20ms};
    hv::testing::LogCapture logs;
    runAsync(softPowerCycleGimbal(gimbal.path(), shortWaits), 5s);
    // powerOff, powerOn, cache clear.
    const QByteArray gimbalFrames = hv::testing::frameOf(11, QByteArray(1, 1)) + hv::testing::frameOf(11, QByteArray(1, 0))
                                    + hexFrame("2409010a013ca9");
    EXPECT_TRUE(hv::testing::waitUntil([&] { return gimbal.received.size() >= gimbalFrames.size(); }, 2s));
    EXPECT_EQ(gimbal.received.toHex(), gimbalFrames.toHex());
    EXPECT_EQ(gimbal.openedByOthers(), 0);
    EXPECT_EQ(logs.lines("softPowerCycleGimbal"),
              (QStringList{"INFO softPowerCycleGimbal: Soft power-cycle start on " + gimbal.path(),
                           "INFO softPowerCycleGimbal: Sending powerOff sysAction",
                           "INFO softPowerCycleGimbal: Waiting for 0s after powerOff",
                           "INFO softPowerCycleGimbal: Sending powerOn sysAction",
                           "INFO softPowerCycleGimbal: Waiting for 0s after powerOn",
                           "INFO softPowerCycleGimbal: Sending firmware Cache Clear command",
                           "INFO softPowerCycleGimbal: Waiting for 0s after cache clear command",
                           "INFO softPowerCycleGimbal: Soft power-cycle complete on " + gimbal.path()}));

    PtyDevice controller;
    runAsync(softPowerCycleController(controller.path(), shortWaits), 5s);
    EXPECT_TRUE(hv::testing::waitUntil([&] { return controller.received.size() >= 7; }, 2s));
    EXPECT_EQ(controller.received.toHex(), "2409010a013ca9");
    EXPECT_EQ(controller.openedByOthers(), 0);

    EXPECT_THROW(runAsync(softPowerCycleController(QStringLiteral("/dev/hv-missing-port"), shortWaits), 5s), hv::Error);
}

ScanResult result(const char *port, std::optional<HalvorineProjectIds> id)
{
    return ScanResult{QString::fromLatin1(port), id};
}

TEST(ProductGroupingTest, CandidatesFollowTerminalOrder)
{
    using enum HalvorineProjectIds;
    struct Case {
        const char *what;
        QList<ScanResult> results;
        // Ports matched per product: controller, gimbal, LT gimbal.
        QStringList expected;
    } cases[] = {
        {"complete gimbal and controller",
         {result("COM3", BC_MCU_ID), result("COM4", GCU_ID), result("COM5", COPROC_ID), result("COM6", DISPLAY_ID),
          result("COM7", std::nullopt)},
         {"COM6,COM5", "COM4,COM3", ""}},
        {"gimbal with only its GCU port", {result("COM4", GCU_ID)}, {"", "COM4", ""}},
        {"gimbal with only its Basecam port", {result("COM3", BC_MCU_ID)}, {"", "", ""}},
        {"controller through COPROC_ID only", {result("COM5", COPROC_ID)}, {"", "", ""}},
        {"LT gimbal", {result("COM8", VLT_GCU_ID), result("COM9", BC_MCU_ID)}, {"", "", "COM8,COM9"}},
        {"unknown modules match nothing", {result("COM1", INVALID_PROJECT), result("COM2", std::nullopt)}, {"", "", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto candidates = groupIntoProducts(c.results);
        ASSERT_EQ(candidates.size(), 3);
        QStringList matched;
        for (const ProductCandidate &candidate : candidates) {
            QStringList ports;
            for (const ScanResult &r : candidate.results)
                ports << r.port;
            matched << ports.join(',');
        }
        EXPECT_EQ(matched, c.expected);
    }
    const auto complete = groupIntoProducts({result("COM3", BC_MCU_ID), result("COM4", GCU_ID)});
    EXPECT_TRUE(complete[1].isComplete());
    EXPECT_FALSE(groupIntoProducts({result("COM4", GCU_ID)})[1].isComplete());
}

TEST(ProductGroupingTest, TwoPortsWithTheSameTerminalAreAmbiguous)
{
    try {
        groupIntoProducts({result("COM3", HalvorineProjectIds::GCU_ID), result("COM4", HalvorineProjectIds::GCU_ID)});
        FAIL() << "ambiguous ports were grouped";
    } catch (const hv::Error &e) {
        EXPECT_EQ(e.text(), "Multiple ports with the same project Id connected. Ambiguoius product selection");
    }
}

// On a bench, the folder of a port's name tells products apart: several of one kind in folders of
// their own, one folder grouped as a single scan is; a port two complete products would share is
// refused before anything is flashed.
TEST(BenchProductsTest, ProductsAreToldApartByTheFolderOfTheirPorts)
{
    using enum HalvorineProjectIds;
    struct Case {
        const char *what;
        QList<ScanResult> results;
        QStringList products; // "key:port,port" per complete product, in order
        const char *error;
    } cases[] = {
        {"two LT gimbals and a controller in folders of their own",
         {result("/b/vlt0/port0", VLT_GCU_ID), result("/b/vlt0/port1", BC_MCU_ID), result("/b/vlt1/port0", VLT_GCU_ID),
          result("/b/vlt1/port1", BC_MCU_ID), result("/b/x/port0", DISPLAY_ID), result("/b/x/port1", COPROC_ID)},
         {"vlt:/b/vlt0/port0,/b/vlt0/port1", "vlt:/b/vlt1/port0,/b/vlt1/port1", "vrn_controller:/b/x/port0,/b/x/port1"},
         nullptr},
        {"an incomplete product is left out",
         {result("/b/a/port0", VLT_GCU_ID), result("/b/b/port0", GCU_ID), result("/b/b/port1", BC_MCU_ID)},
         {"voran:/b/b/port0,/b/b/port1"},
         nullptr},
        {"one folder as a single scan", {result("COM3", BC_MCU_ID), result("COM4", GCU_ID), result("COM5", COPROC_ID)},
         {"voran:COM4,COM3"}, nullptr},
        {"two gimbals on one controller port",
         {result("/dev/ttyUSB0", GCU_ID), result("/dev/ttyUSB1", BC_MCU_ID), result("/dev/ttyUSB2", VLT_GCU_ID)}, {},
         "Port /dev/ttyUSB1 belongs to both VORAN Gimbal and VORAN LT Gimbal; connect one of them at a time."},
        {"two of a kind in one folder", {result("/dev/ttyUSB0", GCU_ID), result("/dev/ttyUSB1", GCU_ID)}, {},
         "Multiple ports with the same project Id connected. Ambiguoius product selection"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            QStringList found;
            for (const ProductCandidate &candidate : hv::sapi::benchProducts(c.results))
                found << hv::registry::productRegistrationFor(candidate.product).key + ":" + hv::sapi::portsOf(candidate).join(',');
            EXPECT_EQ(c.error, nullptr) << "no error";
            EXPECT_EQ(found, c.products);
        } catch (const hv::Error &e) {
            ASSERT_NE(c.error, nullptr) << e.text().toStdString();
            EXPECT_EQ(e.text(), QString::fromUtf8(c.error));
        }
    }
}

// Several products at once: parts that can never make one product are split by folder and, for
// device nodes, by USB device; a folder of links stays one part unless its ports are ambiguous; a
// part still ambiguous makes no product but offers every complete product its ports could make.
TEST(BenchProductsTest, USBDevicesTellProductsApartAndAmbiguousPortsOfferEveryChoice)
{
    using enum HalvorineProjectIds;
    // Port name -> "usb device", "link" marks a link.
    const QMap<QString, QStringList> places{
        {"/dev/ttyUSB0", {"1-1"}}, {"/dev/ttyUSB1", {"1-1"}}, {"/dev/ttyUSB2", {"1-2"}}, {"/dev/ttyUSB3", {"1-2"}},
        {"/dev/serial/by-id/a0", {"1-1", "link"}}, {"/dev/serial/by-id/a1", {"1-1", "link"}},
        {"/dev/serial/by-id/b0", {"1-2", "link"}}, {"/dev/serial/by-id/b1", {"1-2", "link"}},
        {"/bench/g1/gcu", {"1-3", "link"}}, {"/bench/g1/bc", {"1-4", "link"}},
    };
    const hv::sapi::PortPlacer placeOf = [&](const QString &port) {
        const QStringList place = places.value(port);
        return hv::sapi::PortPlace{hv::serial::portFolder(port), place.value(0), place.contains("link")};
    };
    struct Case {
        const char *what;
        QList<ScanResult> results;
        QStringList products; // "key:port,port" per candidate told apart ("*" after a complete one)
        QStringList choices;  // "key:port,port" per choice of an ambiguous part
    } cases[] = {
        {"a VORAN and a VORAN LT, each on a USB device of its own",
         {result("/dev/ttyUSB0", GCU_ID), result("/dev/ttyUSB1", BC_MCU_ID), result("/dev/ttyUSB2", VLT_GCU_ID),
          result("/dev/ttyUSB3", BC_MCU_ID)},
         {"voran:/dev/ttyUSB0,/dev/ttyUSB1*", "vlt:/dev/ttyUSB2,/dev/ttyUSB3*"}, {}},
        {"the same on pseudo-terminals, where the system does not say",
         {result("/dev/pts/1", GCU_ID), result("/dev/pts/2", BC_MCU_ID), result("/dev/pts/3", VLT_GCU_ID),
          result("/dev/pts/4", BC_MCU_ID)},
         {},
         {"voran:/dev/pts/1,/dev/pts/2", "voran:/dev/pts/1,/dev/pts/4", "vlt:/dev/pts/3,/dev/pts/2", "vlt:/dev/pts/3,/dev/pts/4"}},
        {"two products' links in one folder are split by USB device when ambiguous",
         {result("/dev/serial/by-id/a0", VLT_GCU_ID), result("/dev/serial/by-id/a1", BC_MCU_ID),
          result("/dev/serial/by-id/b0", VLT_GCU_ID), result("/dev/serial/by-id/b1", BC_MCU_ID)},
         {"vlt:/dev/serial/by-id/a0,/dev/serial/by-id/a1*", "vlt:/dev/serial/by-id/b0,/dev/serial/by-id/b1*"}, {}},
        {"a product's folder of links wins over its two USB adapters",
         {result("/bench/g1/gcu", GCU_ID), result("/bench/g1/bc", BC_MCU_ID)}, {"voran:/bench/g1/gcu,/bench/g1/bc*"}, {}},
        {"halves of two products on two USB devices make no product",
         {result("/dev/ttyUSB0", GCU_ID), result("/dev/ttyUSB2", BC_MCU_ID)}, {"voran:/dev/ttyUSB0"}, {}},
        {"a controller told apart beside two gimbals that are not",
         {result("/dev/pts/1", GCU_ID), result("/dev/pts/2", GCU_ID), result("/dev/pts/3", BC_MCU_ID),
          result("/c/port0", DISPLAY_ID), result("/c/port1", COPROC_ID)},
         {"vrn_controller:/c/port0,/c/port1*"}, {"voran:/dev/pts/1,/dev/pts/3", "voran:/dev/pts/2,/dev/pts/3"}},
        {"two of a kind without the rest of a product: ambiguous, nothing to choose",
         {result("/dev/pts/1", GCU_ID), result("/dev/pts/2", GCU_ID)}, {}, {}},
    };
    const auto describe = [](const ProductCandidate &candidate) {
        return hv::registry::productRegistrationFor(candidate.product).key + ":" + hv::sapi::portsOf(candidate).join(',') +
               (candidate.isComplete() ? "*" : "");
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const hv::sapi::BenchGrouping grouping = hv::sapi::groupBench(c.results, placeOf);
        QStringList products, choices;
        for (const ProductCandidate &candidate : grouping.products)
            products << describe(candidate);
        for (const ProductCandidate &choice : grouping.choices) {
            EXPECT_TRUE(choice.isComplete());
            choices << describe(choice).chopped(1);
        }
        EXPECT_EQ(products, c.products);
        EXPECT_EQ(choices, c.choices);
        const bool ambiguous = !c.choices.isEmpty() || QString::fromUtf8(c.what).contains("ambiguous,");
        EXPECT_EQ(grouping.ambiguous, ambiguous);
        EXPECT_EQ(grouping.choicesLeftOut, 0);
    }

    // Six control units and six Basecam ports on one bus: the first choices, and a count of the rest.
    QList<ScanResult> crowd;
    for (int i = 0; i < 6; ++i)
        crowd << ScanResult{QStringLiteral("/dev/pts/g%1").arg(i), GCU_ID} << ScanResult{QStringLiteral("/dev/pts/b%1").arg(i), BC_MCU_ID};
    const hv::sapi::BenchGrouping crowded = hv::sapi::groupBench(crowd, placeOf);
    EXPECT_EQ(crowded.choices.size(), hv::sapi::BenchGrouping::kMostChoices);
    EXPECT_EQ(crowded.choicesLeftOut, 36 - hv::sapi::BenchGrouping::kMostChoices);
    EXPECT_THROW(hv::sapi::benchProducts(crowd, placeOf), hv::Error);
}

} // namespace


// A port that answers neither SAPI nor the Basecam protocol gets one more probe: the STM32
// bootloader's sync byte 0x7F on its own open. A controller left without firmware answers it with
// ACK, or NACK when an earlier sync already left it waiting for a command; anything else, or
// nothing within the wait, is no bootloader. The probe sends that one byte and closes its port.
TEST_F(ComScannerTest, AsksASilentPortForTheStm32BootloaderOnce)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> answer; // none: silent
        bool bootloader;
    };
    const Case cases[] = {{"ACK", QByteArray("\x79", 1), true},
                          {"NACK of a bootloader already synchronised", QByteArray("\x1f", 1), true},
                          {"an echo of the sync byte", QByteArray("\x7f", 1), false},
                          {"silence", std::nullopt, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<hv::testing::FakeBytePort *> opened;
        std::vector<QByteArray> bootloaderWrites;
        int bootloaderCloses = 0;
        ScanServices options = optionsFor({QStringLiteral("FAKE0")});
        const auto silentOpener = [&opened](const QString &name) {
            auto port = std::make_unique<hv::testing::FakeBytePort>(name);
            opened.push_back(port.get());
            return std::unique_ptr<hv::serial::BytePort>(std::move(port));
        };
        options.openHalvorine = silentOpener;
        options.openBasecam = silentOpener;
        options.identifyTimeout = 50ms;
        options.boardInfoTimeout = 50ms;
        options.bootloaderSyncTimeout = 150ms;
        options.openBootloader = [&](const QString &name) {
            auto port = std::make_unique<hv::testing::FakeBytePort>(name);
            auto *raw = port.get();
            raw->onWrite = [&, raw, answer = c.answer](const QByteArray &bytes) {
                bootloaderWrites.push_back(bytes);
                if (answer)
                    raw->deliverLater(*answer + QByteArray("\x1f", 1), 5);
            };
            QObject::connect(raw, &hv::serial::BytePort::closed, [&bootloaderCloses] { ++bootloaderCloses; });
            return std::unique_ptr<hv::serial::BytePort>(std::move(port));
        };

        hv::testing::LogCapture logs;
        QElapsedTimer clock;
        clock.start();
        const QList<ScanResult> results = runAsync(scanAllPorts(options), 5s);
        const qint64 took = clock.elapsed();
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0].bootloader, c.bootloader);
        EXPECT_EQ(results[0].projectId, std::nullopt);
        EXPECT_EQ(opened.size(), 2u) << "one SAPI and one Basecam open before the bootloader's";
        ASSERT_EQ(bootloaderWrites.size(), 1u);
        EXPECT_EQ(bootloaderWrites[0], QByteArray("\x7f", 1));
        EXPECT_EQ(bootloaderCloses, 1);
        const QStringList lines = logs.lines("COMScanner");
        if (c.answer)
            EXPECT_LT(took, 100 + 150) << "an answer ends the wait at once";
        else
            EXPECT_GE(took, 100 + 150 - 20) << "silence is waited out";
        if (c.bootloader)
            EXPECT_EQ(lines.filter(QStringLiteral("responded as STM32 bootloader")).size(), 1) << lines.join('\n').toStdString();
        else
            EXPECT_EQ(lines.filter(QStringLiteral("did not respond as known device")).size(), 1) << lines.join('\n').toStdString();
    }
}

// Only a port that answered nothing known is asked: a module, a Basecam controller and a port
// that cannot be opened never get the sync byte.
TEST_F(ComScannerTest, NeverSendsTheSyncByteToAPortThatAnsweredOrCannotBeOpened)
{
    PtyDevice gcu, basecam;
    gcu.onPacket = [](PtyDevice &d, const SapiPacket &p) { hv::testing::answerIdentify(d, p, 2); };
    basecam.onPacket = basecamController;
    const QString missing = QStringLiteral("/dev/hv-missing-port");
    QStringList asked;
    ScanServices options = optionsFor({gcu.path(), basecam.path(), missing});
    options.openBootloader = [&asked](const QString &name) -> std::unique_ptr<hv::serial::BytePort> {
        asked << name;
        throw hv::Error(QStringLiteral("not expected"));
    };
    const QList<ScanResult> results = runAsync(scanAllPorts(options), 10s);
    EXPECT_EQ(describe(results), "GCU_ID,BC_MCU_ID,none");
    EXPECT_TRUE(asked.isEmpty()) << asked.join(',').toStdString();
    for (const ScanResult &r : results)
        EXPECT_FALSE(r.bootloader);
}
