// How the real halvorine_update_tool's flash command fails: bad input answered before anything
// reaches a module, modules that misbehave mid-flash, and Ctrl-C. Every failure ends with its
// exit code and console line, never with the success line, and with every port given back.
#include "support/devsim_process.h"
#include "support/tool_runner.h"
#include "e2e/refused_flash.h"

#include "mkfw/firmware_image_builder.h"
#include "support/module_image.h"
#include "mkfw/intel_hex_writer.h"
#include "registry/project_ids.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

namespace hv::e2e {

using namespace hv::testing;

namespace {

using registry::HalvorineProjectIds;
using registry::ImageLayout;

const QString kFailedLine = QStringLiteral("Error: Flash failed or was cancelled\n");
const QString kSuccessLine = QStringLiteral("Update completed successfully.");

// What the control unit's module recorded of a failed flash: the abort once when it could still
// see it (a vanished port cannot), and never an activation.
void expectAbortedNeverActivated(const DevSim &sim, bool abortSeen)
{
    const QStringList aborts = abortSeen ? sim.waitForLines(0, QStringLiteral("abort target=2"))
                                         : sim.logLines(0, QStringLiteral("abort target=2"));
    EXPECT_EQ(aborts.size(), abortSeen ? 1 : 0) << sim.log(0).toStdString();
    EXPECT_TRUE(sim.logLines(0, QStringLiteral("activate")).isEmpty());
}

TEST(FlashCommandFailures, BadInputIsAnsweredBeforeAnythingReachesAModule)
{
    QTemporaryDir files;
    DevSim sim({"--product", "voran"}); // port 0: GCU, port 1: Basecam controller
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const QString gcu = writeFileIn(files, "gcu.bin", testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 8192, {2}));
    const QString wheels = writeFileIn(files, "wheels.bin", testing::moduleImage(HalvorineProjectIds::WHEELS_ID, ImageLayout::main, 8192, {2}));
    const QString radio = writeFileIn(files, "radio.bin", testing::moduleImage(HalvorineProjectIds::GIMBAL_WIRELESS_ID, ImageLayout::main, 8192, {2}));
    const QString noise = writeFileIn(files, "noise.bin", mkfw::fillerImage(8192, 5));
    const QString text = writeFileIn(files, "gcu.txt", testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 8192, {2}));
    const QString badHex = writeFileIn(files, "bad.hex", ":020000040800F2\n:10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF01\n");
    const QString missing = QDir(files.path()).filePath("missing.bin");
    const QString gcuPort = sim.ports()[0];
    const QString basecamPort = sim.ports()[1];

    ToolRunner tool;
    const std::initializer_list<RefusedFlash> cases = {
        {{"flash"}, sim.ports(), 2, "Error: flash requires a <firmware> argument. Use \"flash --help\" for usage.\n"},
        {{"flash", text, "-p", gcuPort}, sim.ports(), 2, "Error: unsupported file format. Use .bin or .hex.\n"},
        // The firmware may follow the options.
        {{"flash", "-p", gcuPort, text}, sim.ports(), 2, "Error: unsupported file format. Use .bin or .hex.\n"},
        {{"flash", missing, "-p", gcuPort}, sim.ports(), 2, QStringLiteral("Error: cannot read firmware file %1: No such file or directory.\n").arg(missing)},
        {{"flash", noise, "-p", gcuPort}, sim.ports(), 4, "Error: could not identify firmware file.\n"},
        {{"flash", badHex, "-p", gcuPort}, sim.ports(), 4, "Error: could not read firmware file: "},
        {{"flash", radio, "-p", gcuPort}, sim.ports(), 2,
         "Error: no compatible targets found for firmware GIMBAL_WIRELESS_ID (8).\n"},
        {{"flash", wheels, "--target", "6", "-p", gcuPort}, sim.ports(), 2,
         "Error: target 6 is not compatible with firmware 5.\nCompatible targets: 5, 100, 101, 102, 103, 104, 105\n"},
        {{"flash", wheels, "--target=x"}, sim.ports(), 2, "Error: --target must be an integer.\n"},
        // Several wheels take this image and standard input is closed: nobody picks one.
        {{"flash", wheels, "-p", gcuPort}, sim.ports(), 2, "Error: no target selected.\n"},
        // Only the Basecam controller answers, and it is not a terminal of the control unit.
        {{"flash", gcu}, {basecamPort}, 3, "Error: could not find a suitable COM port for target 2.\n"},
        {{"flash", "vlt:pkg"}, sim.ports(), 2, "Error: server reference must be <product>:<package_key>:<firmware_id>.\n"},
        {{"flash", "vlt:pkg:x"}, sim.ports(), 2, "Error: firmware_id must be an integer.\n"},
        // A port that cannot be opened: the failure line, then why; a port problem (exit 3, as
        // query and sysaction end for it), not a failed flash.
        {{"flash", gcu, "-p", "/dev/hv-missing-port"}, sim.ports(), 3,
         "Error: Flash failed or was cancelled\ncannot open port /dev/hv-missing-port: no such device\n"},
        // Degenerate ports are usage errors, before anything is opened.
        {{"flash", gcu, "-p", ""}, sim.ports(), 2, "Error: --port must name a port or \"auto\"; it is empty.\n"},
        {{"flash", gcu, "--port= "}, sim.ports(), 2, "Error: --port must name a port or \"auto\"; it is empty.\n"},
        {{"flash", gcu, "-p", basecamPort, "--recovery", "auto", "--gcu-port", ""}, sim.ports(), 2,
         "Error: --gcu-port must name a port or \"auto\"; it is empty.\n"},
        {{"flash", gcu, "-p", basecamPort, "--recovery", "auto", "--gcu-port", basecamPort}, sim.ports(), 2,
         QStringLiteral("Error: --gcu-port names the controller's own port (%1); the gimbal control unit has a port of its own.\n")
             .arg(basecamPort)},
        {{"flash", "nope:pkg:2"}, sim.ports(), 2, "Error: unknown product \"nope\". Known products: vrn_controller, voran, vlt.\n"},
        // The runner's release storage is an empty mirror: the package has no manifest there.
        {{"flash", "vlt:pkg:2"}, sim.ports(), 4,
         "Error: failed to fetch the package manifest from the server: the server answered 404 (not found).\n"},
    };
    expectRefused(tool, cases);
    for (int port : {0, 1})
        EXPECT_TRUE(sim.logLines(port, QStringLiteral("rx segment")).isEmpty()) << sim.log(port).toStdString();
    EXPECT_TRUE(sim.portsHeldOpen().isEmpty());
}

TEST(FlashCommandFailures, AModuleThatMisbehavesFailsTheFlashWithExitCode5AndTheAbort)
{
    QTemporaryDir files;
    const QString gcu =
        writeFileIn(files, "gcu.hex", mkfw::imageToIntelHex(testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 40000, {2}), 0x08000000));
    const struct {
        const char *name;
        QStringList faults;
        bool abortSeen; // a vanished port cannot see it
        std::chrono::milliseconds atLeast;
        QString cause; // the cause in the line under the failure line
    } cases[] = {
        {"wrong status", {"0:statusAtSegment=3", "0:statusCode=2"}, true, 0ms,
         ": the module received damaged data (a checksum did not match); check the cable and the USB adapter (module status 2); "},
        {"dropped acknowledgement", {"0:noAckAtSegment=5"}, true, 1900ms,
         ": the module stopped answering in the middle of the flash (nothing for 2000 ms); "},
        {"stops answering", {"0:stallAtSegment=3"}, true, 1900ms,
         ": the module stopped answering in the middle of the flash (nothing for 2000 ms); "},
        {"port vanishes", {"0:vanishAtSegment=4"}, false, 0ms, ": the connection to the device was lost (was the cable pulled?): "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args{"--product", "voran"};
        for (const QString &fault : c.faults)
            args << "--fault" << fault;
        DevSim sim(args);
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        // The .hex reader runs on every file, so this also proves HEX input end to end.
        const CommandResult r = ToolRunner().run({"flash", gcu, "-p", sim.ports()[0]}, sim.ports());
        ASSERT_FALSE(r.crashedOrTimedOut) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 5) << r.out.toStdString() << r.err.toStdString();
        // The module, where its flash stood, the cause, and the command that retries it.
        EXPECT_TRUE(r.err.startsWith(kFailedLine + QStringLiteral("Gimbal Control Unit failed while writing at "))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.cause)) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith(QStringLiteral("; to retry, run: halvorine_update_tool flash %1 -p %2\n").arg(gcu, sim.ports()[0])))
            << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 2) << "the failure line and its cause, no recovery for a module";
        EXPECT_FALSE(r.out.contains(kSuccessLine));
        EXPECT_GE(r.duration, c.atLeast);
        expectAbortedNeverActivated(sim, c.abortSeen);
        EXPECT_TRUE(r.auditRan);
        EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(", ").toStdString();
        if (c.abortSeen) {
            EXPECT_TRUE(r.portsLeftExclusive.isEmpty()) << r.portsLeftExclusive.join(", ").toStdString();
            EXPECT_TRUE(sim.portsHeldOpen().isEmpty());
        }
    }
}

// A run of the real tool watched from the module's side: timed (CommandResult::afterWatch) from
// the moment the module's record shows `count` lines containing `event`, or from the last of
// `interrupts` SIGINTs sent then (`gap` apart), to the tool's end.
struct WatchedRun : CommandResult {
    bool eventSeen = false;
};

WatchedRun watchRun(const DevSim &sim, const QStringList &args, const QString &event, int count, int interrupts,
                    std::chrono::milliseconds gap = 100ms)
{
    WatchedRun run;
    static_cast<CommandResult &>(run) = ToolRunner().run(args, sim.ports(), 20s, [&](qint64 pid) {
        run.eventSeen = sim.waitForLines(0, event, count, 10s).size() >= count;
        for (int i = 0; i < interrupts; ++i) {
            if (i > 0 && gap > 0ms)
                QThread::msleep(static_cast<unsigned long>(gap.count()));
            ::kill(static_cast<pid_t>(pid), SIGINT);
        }
    });
    return run;
}

// Starts the tool's flash, waits until the module has received `segments` segment writes, then
// sends SIGINT `interrupts` times.
WatchedRun interruptFlash(const DevSim &sim, const QString &file, int segments, int interrupts,
                          std::chrono::milliseconds gap = 100ms)
{
    return watchRun(sim, {"flash", file, "-p", sim.ports()[0]}, QStringLiteral("rx segment"), segments, interrupts,
                    gap);
}

TEST(FlashCommandFailures, CtrlCCancelsTheFlashSafelyAndASecondOneEndsAtOnce)
{
    QTemporaryDir files;
    const QString gcu = writeFileIn(files, "gcu.bin", testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 200000, {2}));
    {
        SCOPED_TRACE("one Ctrl-C while segments flow");
        // Slow answers keep the flash going for seconds.
        DevSim sim({"--product", "voran", "--fault", "0:delayMs=40"});
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        const WatchedRun run = interruptFlash(sim, gcu, 25, 1);
        ASSERT_FALSE(run.crashedOrTimedOut);
        EXPECT_EQ(run.exitCode, 5) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.err, QStringLiteral("Stopping: the flash is cancelled the safe way: the module is told to abort and its "
                                          "port is closed. Press Ctrl-C again to stop at once; that can leave the module "
                                          "being written unfinished.\n") +
                               kFailedLine + "the flash was cancelled.\n");
        EXPECT_FALSE(run.out.contains(kSuccessLine));
        EXPECT_LT(run.afterWatch.count(), 3000);
        EXPECT_EQ(sim.waitForLines(0, QStringLiteral("abort target=2")).size(), 1) << sim.log(0).toStdString();
        EXPECT_TRUE(sim.logLines(0, QStringLiteral("activate")).isEmpty());
        EXPECT_TRUE(sim.portsHeldOpen().isEmpty());
        EXPECT_TRUE(portsLeftBehind(sim.ports()).isEmpty());
    }
    {
        SCOPED_TRACE("two Ctrl-Cs at once while the tool waits for a slow acknowledgement");
        // Answers come 1.5 s late. The first Ctrl-C alone ends the wait and the flash at once
        // (exit 5); when the second is taken apart from it, it ends the tool on the spot (130).
        // Signals sent together may merge into one, so either is right; a wait is not.
        DevSim sim({"--product", "voran", "--fault", "0:delayMs=1500"});
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        const WatchedRun run = interruptFlash(sim, gcu, 1, 2, 0ms);
        ASSERT_FALSE(run.crashedOrTimedOut);
        EXPECT_TRUE(run.exitCode == 5 || run.exitCode == 130) << run.exitCode;
        EXPECT_LT(run.afterWatch.count(), 1000);
        EXPECT_FALSE(run.out.contains(kSuccessLine));
        // Ending at once skips the port's orderly close; the next program still gets the port
        // (the serial library's lock file is stale and reclaimed) and gives it back properly.
        const CommandResult query = ToolRunner().run({"query", "-p", sim.ports()[0]}, sim.ports());
        EXPECT_EQ(query.exitCode, 0) << query.err.toStdString();
        EXPECT_TRUE(query.portsLeftExclusive.isEmpty()) << query.portsLeftExclusive.join(", ").toStdString();
    }
}

// The module's port breaks, or the user presses Ctrl-C, while the tool waits for the module's
// acknowledgements: the flash ends at once, not at the 2 s acknowledgement time-out, and gives
// the port back. The goal is 0.5 s; the bound leaves room for a loaded machine and still fails
// a wait that runs on to its time-out.
TEST(FlashCommandFailures, ABrokenPortOrCtrlCDuringAnAcknowledgementWaitEndsTheFlashAtOnce)
{
    constexpr qint64 kGoalMs = 500;
    constexpr qint64 kBoundMs = 1500;
    QTemporaryDir files;
    const QString gcu = writeFileIn(files, "gcu.bin", testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 40000, {2}));
    const struct {
        const char *name;
        QString fault;
        QString event; // on the module's record, when the clock starts
        int interrupts;
        bool abortSeen; // a vanished port cannot see it
        QString logged; // on the console log (-v): why the flash ended
        QString cause;  // how the cause line under the failure line ends
    } cases[] = {
        {"port vanishes", "0:vanishAtSegment=4", "port vanished", 0, false,
         // The port's own reason: seen as a lost port, or as the write that met the vanished device.
         QStringLiteral("Flash failed: Exception: Qt SerialPort "), QStringLiteral("\n")},
        {"Ctrl-C while the module is silent", "0:stallAtSegment=3", "stalled, no more answers", 1, true,
         QStringLiteral("Flash cancelled by user"), QStringLiteral("the flash was cancelled.\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DevSim sim({"--product", "voran", "--fault", c.fault});
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        const WatchedRun run = watchRun(sim, {"-v", "flash", gcu, "-p", sim.ports()[0]}, c.event, 1, c.interrupts);
        ASSERT_TRUE(run.eventSeen) << sim.log(0).toStdString();
        ASSERT_FALSE(run.crashedOrTimedOut);
        std::cout << c.name << ": the flash ended " << run.afterWatch.count() << " ms after the fault (goal " << kGoalMs
                  << " ms)" << std::endl;
        EXPECT_LT(run.afterWatch.count(), kBoundMs) << "the flash waited on towards the acknowledgement time-out";
        EXPECT_EQ(run.exitCode, 5) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(kFailedLine)) << run.err.toStdString();
        EXPECT_TRUE(run.err.endsWith(c.cause)) << run.err.toStdString();
        const QString console = run.out + run.err;
        EXPECT_TRUE(console.contains(c.logged)) << console.toStdString();
        EXPECT_FALSE(console.contains(QStringLiteral("Timeout waiting for ACKs"))) << console.toStdString();
        EXPECT_FALSE(run.out.contains(kSuccessLine));
        expectAbortedNeverActivated(sim, c.abortSeen);
        EXPECT_TRUE(run.auditRan);
        EXPECT_TRUE(run.portsOpenAtExit.isEmpty()) << run.portsOpenAtExit.join(", ").toStdString();
        if (c.abortSeen) {
            EXPECT_TRUE(sim.portsHeldOpen().isEmpty());
            EXPECT_TRUE(portsLeftBehind(sim.ports()).isEmpty());
        }
    }
}

} // namespace
} // namespace hv::e2e
