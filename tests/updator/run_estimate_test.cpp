// The estimate of an update run's percentage and time left: what each module's flash costs at its
// line's rate, how a progress item counts, and the run's waits as the run goes.
#include "flashing/flash_cost.h"
#include "registry/target_registration.h"
#include "updator/run_estimate.h"

#include <gtest/gtest.h>

namespace hv::updator {
namespace {

using namespace std::chrono_literals;
using flashing::FlashCost;
using flashing::FlashProgress;
using flashing::FlashStage;
using registry::FlasherKind;
using services::PrescribedWait;
using services::WaitKind;
using P = registry::HalvorineProjectIds;

// Checks the arithmetic behind an update run's percentage and time left, with no device, file or
// clock involved. The helpers build flash costs from a bare registration, since here the costs
// differ by flasher kind and image size alone. The tests climb in layers: the cost of one flash,
// the estimate over given modules and waits, the share a progress item stands for, and last a
// timeline that is fed events and asked for its estimate at made-up times. Percentages are rounded
// down and seconds up throughout, so a run with work left shows neither 100 % nor zero seconds.
registry::TargetRegistration target(FlasherKind kind)
{
    registry::TargetRegistration t{P::GCU_ID, QStringLiteral("module"), kind, {}, {}};
    return t;
}

// 921600 baud, 10 bits a byte: 92160 bytes take a second.
FlashCost sapi(qint64 bytes) { return flashing::flashCost(target(FlasherKind::sapi), bytes); }
// 115200 baud with even parity, 11 bits a byte, written and read back, after a 3 s restart.
FlashCost controller(qint64 bytes) { return flashing::flashCost(target(FlasherKind::basecamMcu), bytes); }

TEST(FlashCost, EachFlasherAtItsLineRateWithItsWaits)
{
    struct Case {
        const char *name;
        FlashCost cost;
        qint64 lineBytes;
        int bytesPerSecond;
        std::chrono::milliseconds duration;
    };
    // The rate is baud over bits per byte, rounded down: 115200 / 11 gives 10472. The controller's
    // 10472 bytes cross the line twice, so 20944 line bytes take 2 s, and the 3 s restart makes it
    // 5 s.
    const Case cases[] = {
        {"SAPI module at 921600 baud", sapi(92160), 92160, 92160, 1000ms},
        {"Basecam CAN module at 256000 baud", flashing::flashCost(target(FlasherKind::basecamCan), 25600), 25600, 25600, 1000ms},
        {"Basecam controller: written and read back at 115200 baud, even parity, after its restart", controller(10472),
         20944, 10472, 5000ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.cost.lineBytes, c.lineBytes);
        EXPECT_EQ(c.cost.bytesPerSecond, c.bytesPerSecond);
        EXPECT_EQ(c.cost.duration(), c.duration);
    }
    // A HEX file's text is about 44 characters per 16 bytes of image.
    EXPECT_EQ(flashing::imageBytesOfFile(QStringLiteral("fw.HEX"), 44000), 16000);
    // A file without the HEX ending counts at its full size. The upper-case name above also shows
    // that the ending is matched without regard to case.
    EXPECT_EQ(flashing::imageBytesOfFile(QStringLiteral("fw.bin"), 44000), 44000);
}

TEST(RunEstimate, ModulesAndWaitsGiveThePercentAndTheTimeLeft)
{
    struct Case {
        const char *name;
        QList<ModuleWork> modules;
        std::chrono::milliseconds waitsDone;
        std::chrono::milliseconds waitsAhead;
        RunEstimate expected;
    };
    // Work done is each module's duration times its share, plus the waits behind; the total adds
    // the waits ahead. In the second case 10 s of 20 s + 16.5 s are done: 27.4 % shows as 27, and
    // the 26.5 s left as 27 s. An empty run has a total of zero and must still give 100 %, not a
    // division by zero.
    const Case cases[] = {
        {"one 10 s module half written", {{sapi(921600), 0.5}}, 0ms, 0ms, {50, 5s}},
        {"first of two done, a pause and the restart ahead", {{sapi(921600), 1.0}, {sapi(921600), 0.0}}, 0ms, 16500ms, {27, 27s}},
        {"only the restart left to come", {}, 0ms, 13500ms, {0, 14s}},
        {"everything done, the restart too", {{sapi(921600), 1.0}}, 13500ms, 0ms, {100, 0s}},
        {"the controller's restart and part of its read-back", {{controller(10472), 0.6}}, 0ms, 0ms, {60, 2s}},
        {"a millisecond left is a second and never 100 %", {{sapi(92160), 0.999}}, 0ms, 0ms, {99, 1s}},
        {"nothing to do", {}, 0ms, 0ms, {100, 0s}},
        {"the waits weigh as much as the bytes", {{sapi(92160), 1.0}}, 1000ms, 2000ms, {50, 2s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(estimateRun(c.modules, c.waitsDone, c.waitsAhead), c.expected);
    }
}

TEST(RunEstimate, AProgressItemCountsTheLinesShareOfItsStage)
{
    // 5 s in all: 3 s of restart into the bootloader, 1 s of writing, 1 s of reading back.
    const FlashCost mcu = controller(10472);
    // 1 s of writing, no waits.
    const FlashCost module = sapi(92160);
    struct Case {
        const char *name;
        FlashCost cost;
        FlashProgress progress;
        double share;
    };
    // The share is time behind over total time. For the controller, half the writing is (3 + 0.5)
    // / 5 = 0.7 and half the reading back (3 + 1 + 0.5) / 5 = 0.9. The fraction within the erase
    // adds nothing: 0.3 of it still gives 3 / 5 = 0.6, because the erase has no time of its own in
    // the cost.
    const Case cases[] = {
        {"starting", mcu, {FlashStage::starting, 0.0}, 0.0},
        {"erasing: the restart is behind", mcu, {FlashStage::erasing, 0.3}, 0.6},
        {"writing half", mcu, {FlashStage::writing, 0.5}, 0.7},
        {"reading back half", mcu, {FlashStage::verifying, 0.5}, 0.9},
        {"activating", mcu, {FlashStage::activating, 0.0}, 1.0},
        {"SAPI writing 40 %", module, {FlashStage::writing, 0.4}, 0.4},
        {"SAPI activating", module, {FlashStage::activating, 1.0}, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(flashShareDone(c.cost, c.progress), c.share, 1e-9);
    }
}

DeviceUpdateProgress module(P id, UpdatorDeviceStage stage)
{
    DeviceUpdateProgress d;
    d.deviceId = id;
    d.stage = stage;
    d.cost = sapi(921600); // 10 s
    // A module carries a progress item only while it is being flashed; in other stages its share
    // has to follow from the stage alone.
    if (stage == UpdatorDeviceStage::inProgress)
        d.progress = FlashProgress{};
    return d;
}

// Two modules of 10 s, the 3 s pause between them and the gimbal's 13.5 s restart: 36.5 s in all.
TEST(RunTimeline, FollowsARunThroughItsModulesPausesAndRestart)
{
    using Q = UpdatorDeviceStage;
    // A fixed origin instead of the real clock: the timeline takes the time as an argument, so the
    // steps run at once and give exact results.
    const RunTimeline::Clock::time_point t0{};
    RunTimeline timeline;
    timeline.setWaits(3000ms, 13500ms);
    // Waits alone do not make an estimate; the timeline is known once it has been given its
    // modules.
    EXPECT_FALSE(timeline.known());

    struct Step {
        const char *name;
        std::function<void()> event;
        std::chrono::milliseconds at;
        RunEstimate expected;
        std::optional<std::chrono::milliseconds> waitLeft;
    };
    // Time behind over 36.5 s gives each percentage. One second into the pause it is 10 + 1 = 11
    // s, so 30 % and 25.5 s left, shown as 26 s. The two restart waits cover 1 + 10 = 11 s of the
    // 13.5 s, so after them 2.5 s remain, shown as 3 s with no wait running.
    const Step steps[] = {
        {"both queued", [&] { timeline.devices({module(P::GCU_ID, Q::queued), module(P::GPM_ID, Q::queued)}); }, 0ms, {0, 37s}, {}},
        {"first half written",
         [&] {
             timeline.devices({module(P::GCU_ID, Q::inProgress), module(P::GPM_ID, Q::queued)});
             timeline.flashProgress(P::GCU_ID, {FlashStage::writing, 0.5});
         },
         5000ms, {13, 32s}, {}},
        {"a second into the pause",
         [&] {
             timeline.devices({module(P::GCU_ID, Q::done), module(P::GPM_ID, Q::queued)});
             timeline.waitStarted(PrescribedWait{WaitKind::betweenModules, 3000ms}, t0 + 10000ms);
         },
         11000ms, {30, 26s}, 2000ms},
        {"the second starts: the pause is behind",
         [&] { timeline.devices({module(P::GCU_ID, Q::done), module(P::GPM_ID, Q::inProgress)}); }, 13000ms, {35, 24s}, {}},
        {"both done, the restart ahead", [&] { timeline.devices({module(P::GCU_ID, Q::done), module(P::GPM_ID, Q::done)}); },
         23000ms, {63, 14s}, {}},
        {"half a second switched off",
         [&] { timeline.waitStarted(PrescribedWait{WaitKind::switchedOff, 1000ms}, t0 + 23000ms); }, 23500ms, {64, 13s}, 500ms},
        {"switched on", [&] { timeline.waitStarted(PrescribedWait{WaitKind::switchingOn, 10000ms}, t0 + 24000ms); }, 24000ms,
         {65, 13s}, 10000ms},
        {"its wait ran out: the last one is still ahead", [] {}, 34000ms, {93, 3s}, {}},
    };
    // The steps share one timeline and build on each other, so their order matters and none can be
    // run alone.
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.event();
        EXPECT_TRUE(timeline.known());
        EXPECT_EQ(timeline.estimate(t0 + step.at), step.expected);
        // The wait comes back with the time it has left as its length, not the length it was
        // started with: 2000 ms one second into the 3000 ms pause.
        const std::optional<PrescribedWait> wait = timeline.runningWait(t0 + step.at);
        ASSERT_EQ(wait.has_value(), step.waitLeft.has_value());
        if (wait) {
            EXPECT_EQ(wait->length, *step.waitLeft);
        }
    }
}

// An aborted run has no pause ahead: only the restart.
TEST(RunTimeline, AbortedModulesLeaveNoPauseAhead)
{
    RunTimeline timeline;
    timeline.setWaits(3000ms, 2500ms);
    timeline.devices({module(P::GCU_ID, UpdatorDeviceStage::aborted), module(P::GPM_ID, UpdatorDeviceStage::aborted)});
    // 20 s of modules count as behind; 2.5 s of restart ahead.
    EXPECT_EQ(timeline.estimate(RunTimeline::Clock::time_point{}), (RunEstimate{88, 3s}));
}

} // namespace
} // namespace hv::updator
