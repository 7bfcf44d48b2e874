// The SAPI module flasher against halvorine_devsim's modules on real pseudo-terminals: two
// independent ends of the download protocol, each checking the other's every field.
#include "support/devsim_process.h"
#include "support/tool_runner.h"
#include "support/async_test_support.h"
#include "support/module_image.h"

#include "flashing/flasher_factory.h"
#include "registry/target_registration.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <optional>

namespace hv::e2e {

using namespace hv::testing;

namespace {

using registry::HalvorineProjectIds;
using registry::ImageLayout;

// Outcome of one run of flash(). An error is kept as text instead of being thrown on, so a test
// can compare it with an expected message or, for success, with std::nullopt.
struct Flash {
    std::optional<QString> failure; // none: the flash went through
    // In the order they were reported, with direct repeats merged; a stage that comes back after a
    // different one is listed again.
    std::vector<flashing::FlashStage> stages;
    qint64 ms = 0;
};

// Runs one flash to its end and hands back what happened. The flasher is a local, so it is
// destroyed before the caller looks at the result, and the port checks that follow see the state
// after its destruction. `target` must have a registration, since the pointer is dereferenced as
// it comes.
Flash flash(const QString &port, HalvorineProjectIds target, const firmware::FirmwareImage &image)
{
    testing::ensureCoreApplication();
    Flash result;
    const auto *registration = registry::targetRegistrationFor(target);
    std::unique_ptr<flashing::Flasher> flasher = flashing::createFlasher(*registration, port);
    // Three erasing reports in a row leave one entry, so the tests can count stages without
    // knowing how often progress is reported. The lambda writes to `result` by reference, which
    // holds because `result` is declared before the flasher and so outlives it.
    QObject::connect(flasher.get(), &flashing::Flasher::progress, flasher.get(), [&](const flashing::FlashProgress &p) {
        if (result.stages.empty() || result.stages.back() != p.stage)
            result.stages.push_back(p.stage);
    });
    QElapsedTimer clock;
    clock.start();
    try {
        testing::runAsync(flasher->flash(image, target), std::chrono::seconds(30));
    } catch (const std::exception &error) {
        result.failure = QString::fromUtf8(error.what());
    }
    // Taken on both paths, so a failed flash has a duration too; the vanished port test relies on
    // it.
    result.ms = clock.elapsed();
    return result;
}

// Asks both sides: the simulator about its whole set of ports, then this process about the port
// just used. Call it after flash() has returned, when the flasher is gone.
void expectPortReturned(const DevSim &sim, int index)
{
    EXPECT_TRUE(sim.portsHeldOpen().isEmpty()) << sim.portsHeldOpen().join(", ").toStdString();
    EXPECT_TRUE(portsLeftBehind({sim.ports()[index]}).isEmpty());
}

TEST(SapiFlasherAgainstDevSim, FlashesEveryLayoutAndTheModuleRunsTheNewVersion)
{
    struct Case {
        const char *product;
        // Index into the simulator's ports, and also the prefix that addresses a fault to that
        // port.
        int port;
        HalvorineProjectIds target;
        firmware::FirmwareImage image;
        const char *version;
        bool erases;
    };
    const Case cases[] = {
        {"voran", 0, HalvorineProjectIds::GCU_ID, testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 100000, {1, 6, 2}, 4),
         "1.6.2.4", false},
        {"vrn_controller", 1, HalvorineProjectIds::DISPLAY_ID,
         testing::moduleImage(HalvorineProjectIds::DISPLAY_ID, ImageLayout::display, 8200, {1, 7, 2}), "1.7.2", false},
        {"vrn_controller", 1, HalvorineProjectIds::VRNECO_SERIAL_ADAPTER_ID,
         testing::moduleImage(HalvorineProjectIds::VRNECO_SERIAL_ADAPTER_ID, ImageLayout::small, 1002, {1, 8, 2}), "1.8.2", false},
        {"vrn_controller", 1, HalvorineProjectIds::DISPLAY_ASSETS_ID,
         testing::moduleImage(HalvorineProjectIds::DISPLAY_ASSETS_ID, ImageLayout::assets, 70002, {1, 9, 2}), "1.9.2", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(registry::projectIdName(c.target).toStdString());
        // Port 1 gives "1:eraseMs=400". A new simulator for each case keeps the recorded image and
        // the log free of earlier flashes.
        DevSim sim({"--product", c.product, "--fault", QStringLiteral("%1:eraseMs=400").arg(c.port)});
        ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
        const Flash result = flash(sim.ports()[c.port], c.target, c.image);
        EXPECT_EQ(result.failure, std::nullopt) << sim.log(c.port).toStdString();
        const int target = registry::projectIdNumber(c.target);
        EXPECT_EQ(sim.recordedImage(c.port, target), c.image) << "the module's image differs from the file";
        // The space after the version ends the match, so 1.7.2 is not found in a longer version
        // such as 1.7.2.4.
        EXPECT_EQ(sim.logLines(c.port, QStringLiteral("activated target=%1 version=%2 ").arg(target).arg(c.version)).size(), 1)
            << sim.log(c.port).toStdString();
        // Exactly one, because flash() merges repeats: a second erase after another stage would
        // count as 2.
        EXPECT_EQ(std::count(result.stages.begin(), result.stages.end(), flashing::FlashStage::erasing), c.erases ? 1 : 0);
        EXPECT_TRUE(sim.logLines(c.port, "refused").isEmpty()) << sim.log(c.port).toStdString();
        expectPortReturned(sim, c.port);
    }
}

TEST(SapiFlasherAgainstDevSim, ModuleFaultsEndTheFlashWithTheRightErrorAndAnAbort)
{
    // Shared by the cases, so a segment number in a fault means the same place in the image
    // throughout.
    const firmware::FirmwareImage gcuImage = testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 40000, {1, 5, 2});
    struct Case {
        QStringList faults;
        std::optional<QString> failure; // none: the flash goes through
        bool abortSent;
    };
    const Case cases[] = {
        {{"0:statusAtSegment=3", "0:statusCode=2"}, "Flash Error: Expected DlStatus.rxOk, got DlStatus.invalidCrc", true},
        {{"0:noAckAtSegment=2"}, "Timeout waiting for ACKs", true},
        {{"0:stallAtSegment=25"}, "Timeout waiting for ACKs", true},
        // An unknown status byte reads as rxOk.
        {{"0:unknownStatusAtSegment=2"}, std::nullopt, false},
        // The last segment of the first sector must complete it; rxOk there is a mismatch.
        {{"0:statusAtSegment=71", "0:statusCode=0"}, "Flash Error: Expected DlStatus.sectorCplt, got DlStatus.rxOk", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.faults.join(' ').toStdString());
        QStringList args = {"--product", "voran"};
        // Each fault needs its own option: the first case becomes --fault 0:statusAtSegment=3
        // --fault 0:statusCode=2.
        for (const QString &fault : c.faults)
            args << "--fault" << fault;
        DevSim sim(args);
        ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
        const Flash result = flash(sim.ports()[0], HalvorineProjectIds::GCU_ID, gcuImage);
        EXPECT_EQ(result.failure, c.failure);
        expectPortReturned(sim, 0);
        // The simulator is another process and may log the abort after flash() has returned, so an
        // expected one is waited for. Where none is expected the log is read as it stands.
        const auto aborts = c.abortSent ? sim.waitForLines(0, "abort target=2") : sim.logLines(0, "abort target=2");
        EXPECT_EQ(aborts.size(), c.abortSent ? 1 : 0) << sim.log(0).toStdString();
    }
}

TEST(SapiFlasherAgainstDevSim, VanishedPortFailsTheFlashAtOnceWithThePortsReason)
{
    DevSim sim({"--product", "voran", "--fault", "0:vanishAtSegment=30"});
    ASSERT_FALSE(sim.ports().isEmpty()) << sim.error().toStdString();
    const Flash result =
        flash(sim.ports()[0], HalvorineProjectIds::GCU_ID, testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 40000, {1, 5, 2}));
    // Fatal, because the checks below dereference the failure.
    ASSERT_TRUE(result.failure.has_value());
    // The port's own reason, not the acknowledgement time-out: seen as the lost port (what a query on
    // the same port fails with) or as the write that met the vanished device, whichever comes first.
    EXPECT_TRUE(result.failure->startsWith(QStringLiteral("Qt SerialPort lost port %1: ").arg(sim.ports()[0]))
                || result.failure->startsWith(QStringLiteral("Qt SerialPort write failed: ")))
        << result.failure->toStdString();
    // Ending sooner than one acknowledgement time-out shows that the flash did not sit one out.
    // Bare numbers are compared, so ackTimeout has to count milliseconds, as `ms` does.
    EXPECT_LT(result.ms, registry::targetRegistrationFor(HalvorineProjectIds::GCU_ID)->sapi.ackTimeout.count());
    // Proves that the fault fired, and that the failure above goes with it.
    EXPECT_EQ(sim.logLines(0, "vanished").size(), 1) << sim.log(0).toStdString();
}

} // namespace
} // namespace hv::e2e
