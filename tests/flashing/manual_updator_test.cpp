/*
 * Runs whole manual flashes through ManualUpdator against fake modules, and checks which flasher
 * createFlasher builds for each registered target. FakeFactory hands the updator real
 * SapiModuleFlasher objects whose port is a FakeModulePort, so frames, answers and timeouts pass
 * through the real flasher on the event loop. A test sets the script first, runs flashFile to its
 * end and then reads the result, the captured log and the module's record. The script is copied
 * when a port is made, so later changes reach only the next flash.
 */
#include "flash_test_support.h"
#include "support/module_image.h"

#include "flashing/basecam_can_flasher.h"
#include "flashing/basecam_mcu_flasher.h"
#include "flashing/flash_errors.h"
#include "flashing/flasher_factory.h"
#include "flashing/manual_updator.h"
#include "flashing/sapi_module_flasher.h"
#include "mkfw/firmware_image_builder.h"
#include "registry/target_registration.h"

#include <gtest/gtest.h>

namespace hv::flashing {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProjectIds;
using testing::LogCapture;
using testing::ModuleRecord;
using testing::ModuleScript;
using testing::runAsync;

// A factory of GCU flashers that talk to fake modules, keeping each one's record and flasher.
struct FakeFactory {
    ModuleScript script;
    // One record per flasher created, even if its port is not opened, so the size counts factory
    // calls. The shared pointer keeps a record readable after its port is gone.
    std::vector<std::shared_ptr<ModuleRecord>> records;
    // QPointer turns null when the updator's flasher is destroyed, so no dangling pointer stays
    // behind.
    std::vector<QPointer<Flasher>> flashers;

    FlasherFactory factory()
    {
        // The factory and the port maker inside it capture this object, which must therefore
        // outlive the flash.
        return [this](const QString &port) -> std::unique_ptr<Flasher> {
            auto record = std::make_shared<ModuleRecord>();
            records.push_back(record);
            // A copy, so the shorter timeout does not touch the registry's own settings.
            auto settings = registry::targetRegistrationFor(HalvorineProjectIds::GCU_ID)->sapi;
            settings.ackTimeout = 300ms;
            auto flasher = std::make_unique<SapiModuleFlasher>(port, settings, [this, record](const QString &name) {
                return std::make_unique<testing::FakeModulePort>(name, script, record);
            });
            flashers.emplace_back(flasher.get());
            return flasher;
        };
    }
};

TEST(ManualUpdator, RelaysTheFlashersProgressInOrderAndReportsSuccess)
{
    FakeFactory fake;
    ManualUpdator updator;
    std::vector<FlashProgress> relayed;
    std::vector<FlashProgress> produced;
    QObject::connect(&updator, &ManualUpdator::progress, [&](const FlashProgress &p) { relayed.push_back(p); });
    // The flasher is created inside flashFile, so the first segment is the test's first chance to
    // listen to it directly. Connecting at n == 1 only keeps later segments from adding further
    // listeners, which would record each step several times.
    fake.script.onSegment = [&](int n) {
        if (n == 1)
            QObject::connect(fake.flashers.back(), &Flasher::progress, [&](const FlashProgress &p) { produced.push_back(p); });
    };
    LogCapture logs;
    const ManualFlashResult result =
        runAsync(updator.flashFile(testing::moduleImage(HalvorineProjectIds::GCU_ID, registry::ImageLayout::main, 3000), QStringLiteral("COM4"), HalvorineProjectIds::GCU_ID, fake.factory()));
    EXPECT_TRUE(result.success);
    ASSERT_FALSE(relayed.empty());
    // Everything after the listener above joined, in the same order and values.
    ASSERT_GE(relayed.size(), produced.size());
    // `produced` lacks the steps before the first segment, so the two lists are aligned at their
    // ends. With 10 relayed and 7 produced, relayed[3] is compared with produced[0].
    for (std::size_t i = 0; i < produced.size(); ++i) {
        const FlashProgress &r = relayed[relayed.size() - produced.size() + i];
        EXPECT_EQ(r.stage, produced[i].stage);
        EXPECT_EQ(r.fraction, produced[i].fraction);
    }
    EXPECT_EQ(relayed.front().stage, FlashStage::starting);
    EXPECT_EQ(relayed.back().stage, FlashStage::activating);
    // The whole list is compared, so an extra line from this logger fails the test as well.
    EXPECT_EQ(logs.messages(services::LoggerName::manualUpdator),
              (QStringList{"INFO Starting manual flash: target=HalvorineProjectIds.GCU_ID, port=COM4",
                           "INFO Manual flash completed successfully"}));
    EXPECT_FALSE(updator.isFlashing());
}

// A QCoro task starts running when it is called, so the first flash is already under way when the
// second is asked for, although nothing has awaited it yet.
TEST(ManualUpdator, OneFlashAtATimeAndTheNextMayStartAfterAFailure)
{
    FakeFactory fake;
    // Holds the first answer back to keep the first flash busy, yet stays below the 300 ms
    // ackTimeout set in factory().
    fake.script.firstAnswerDelay = 100ms;
    ManualUpdator updator;
    auto first = updator.flashFile(testing::moduleImage(HalvorineProjectIds::GCU_ID, registry::ImageLayout::main, 3000), QStringLiteral("COM4"), HalvorineProjectIds::GCU_ID, fake.factory());
    const ManualFlashResult second =
        runAsync(updator.flashFile(testing::moduleImage(HalvorineProjectIds::GCU_ID, registry::ImageLayout::main, 3000), QStringLiteral("COM5"), HalvorineProjectIds::GCU_ID, fake.factory()));
    EXPECT_FALSE(second.success);
    EXPECT_EQ(second.message, QStringLiteral("Update already in progress"));
    EXPECT_EQ(fake.records.size(), 1u) << "the second call created a flasher";
    // The refused call must leave the running flash undisturbed, so the first one still has to
    // succeed.
    EXPECT_TRUE(runAsync(std::move(first)).success);

    // A failed flash clears the in-progress flag.
    fake.script = {};
    // Segment 2 is answered with status 5, where the fake would otherwise send 0, or 1 for a
    // segment that completes its sector.
    fake.script.statusAt = {{2, 5}};
    const ManualFlashResult failed =
        runAsync(updator.flashFile(testing::moduleImage(HalvorineProjectIds::GCU_ID, registry::ImageLayout::main, 3000), QStringLiteral("COM4"), HalvorineProjectIds::GCU_ID, fake.factory()));
    EXPECT_EQ(failed.message, QStringLiteral("Flash failed or was cancelled"));
    // Without this reset the next flash would be refused at segment 2 again.
    fake.script = {};
    EXPECT_TRUE(
        runAsync(updator.flashFile(testing::moduleImage(HalvorineProjectIds::GCU_ID, registry::ImageLayout::main, 3000), QStringLiteral("COM4"), HalvorineProjectIds::GCU_ID, fake.factory())).success);
}

// Both cases end at segment 3 and give the caller the same message, so only the log tells a
// refusal from a cancel.
TEST(ManualUpdator, FailureAndCancelGiveTheSameAnswerButLogDifferently)
{
    const struct {
        const char *name;
        bool cancel;
        QString lastLog;
    } cases[] = {
        {"module refuses", false, "SEVERE Manual flash failed for target=HalvorineProjectIds.GCU_ID on port=COM4"},
        {"user cancels", true, "INFO Manual flash cancelled"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeFactory fake;
        ManualUpdator updator;
        // The hook runs inside the port's write, before the answer is queued, so cancel() arrives
        // while the flasher is still in its own write call.
        fake.script.onSegment = [&](int n) {
            if (n == 3 && c.cancel)
                updator.cancel();
        };
        if (!c.cancel)
            fake.script.statusAt = {{3, 7}};
        LogCapture logs;
        const ManualFlashResult result =
            runAsync(updator.flashFile(testing::moduleImage(HalvorineProjectIds::GCU_ID, registry::ImageLayout::main, 3000), QStringLiteral("COM4"), HalvorineProjectIds::GCU_ID, fake.factory()));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, QStringLiteral("Flash failed or was cancelled"));
        const QStringList lines = logs.messages(services::LoggerName::manualUpdator);
        // back() on an empty list is undefined, hence the ASSERT.
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.back(), c.lastLog);
        // The line must be present after a cancel and absent after a refusal.
        EXPECT_EQ(lines.contains(QStringLiteral("INFO Flash cancelled by user")), c.cancel);
        // Either way the module gets exactly one abort frame, for target 2, and its port is closed
        // once.
        EXPECT_EQ(fake.records.front()->aborts, std::vector<int>{2});
        EXPECT_EQ(fake.records.front()->closed, 1);
    }
}

TEST(ManualUpdator, TargetsWithoutAFlasherFailWithoutOpeningAPort)
{
    FakeFactory fake;
    ManualUpdator updator;
    // The target is turned down before the factory is called, as the empty record list shows.
    const ManualFlashResult invalid = runAsync(
        updator.flashFile(testing::moduleImage(HalvorineProjectIds::GCU_ID, registry::ImageLayout::main, 3000), QStringLiteral("COM4"), HalvorineProjectIds::INVALID_PROJECT, fake.factory()));
    EXPECT_EQ(invalid.message, QStringLiteral("No target registration for HalvorineProjectIds.INVALID_PROJECT"));
    EXPECT_TRUE(fake.records.empty());

    // The registry's own factory builds the Basecam flasher; a port that cannot be opened fails the flash.
    const ManualFlashResult basecam =
        runAsync(updator.flashFile(testing::moduleImage(HalvorineProjectIds::GCU_ID, registry::ImageLayout::main, 3000), QStringLiteral("/nonexistent/tty"), HalvorineProjectIds::BC_MCU_ID));
    // The same updator is used again, so the general failure text, rather than "Update already in
    // progress", also shows that the refusal above did not leave it busy.
    EXPECT_FALSE(basecam.success);
    EXPECT_EQ(basecam.message, QStringLiteral("Flash failed or was cancelled"));
    EXPECT_FALSE(updator.isFlashing());
}

// Walks the whole registry and checks the concrete type behind each Flasher pointer. The totals at
// the end catch a target that was added, dropped or moved to another kind, so they have to change
// along with the registry.
TEST(FlasherFactory, EveryTargetGetsTheFlasherOfItsKind)
{
    int sapi = 0;
    int mcuCount = 0;
    int canCount = 0;
    for (const auto &[id, registration] : registry::targetRegistrations()) {
        SCOPED_TRACE(registry::projectIdName(id).toStdString());
        if (registration.flasher == registry::FlasherKind::sapi) {
            auto flasher = createFlasher(registration, QStringLiteral("COM3"));
            auto *module = dynamic_cast<SapiModuleFlasher *>(flasher.get());
            // Stops the test before a null pointer from a failed cast is used.
            ASSERT_NE(module, nullptr);
            EXPECT_EQ(module->portName(), QStringLiteral("COM3"));
            EXPECT_EQ(module->settings(), registration.sapi);
            ++sapi;
        } else if (registration.flasher == registry::FlasherKind::basecamMcu) {
            auto flasher = createFlasher(registration, QStringLiteral("COM3"));
            auto *mcu = dynamic_cast<BasecamMcuFlasher *>(flasher.get());
            ASSERT_NE(mcu, nullptr);
            EXPECT_EQ(mcu->portName(), QStringLiteral("COM3"));
            // A controller flasher made this way has recovery switched off; a recovery mode has to
            // be asked for separately.
            EXPECT_EQ(mcu->mode(), McuRecoveryMode::disabled);
            ++mcuCount;
        } else {
            // Every remaining kind lands here, so a newly added kind fails the cast below until it
            // gets a branch of its own.
            auto flasher = createFlasher(registration, QStringLiteral("COM3"));
            auto *can = dynamic_cast<BasecamCanFlasher *>(flasher.get());
            ASSERT_NE(can, nullptr);
            EXPECT_EQ(can->portName(), QStringLiteral("COM3"));
            ++canCount;
        }
    }
    EXPECT_EQ(sapi, 27);
    EXPECT_EQ(mcuCount, 1);
    EXPECT_EQ(canCount, 9);
}

} // namespace
} // namespace hv::flashing
