// How the real halvorine_update_tool's flash command fails: bad input answered before anything
// reaches a module, modules that misbehave mid-flash, and Ctrl-C. Every failure ends with its
// exit code and console line, never with the success line, and with every port given back.
#include "e2e/e2e_support.h"

#include "mkfw/firmware_image_builder.h"
#include "mkfw/intel_hex_writer.h"
#include "registry/project_ids.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace hv::e2e {
namespace {

using registry::HalvorineProjectIds;
using registry::ImageLayout;

const QString kFailedLine = QStringLiteral("Error: Flash failed or was cancelled\n");
const QString kSuccessLine = QStringLiteral("Update completed successfully.");

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(dir.path()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

QByteArray halvorineImage(HalvorineProjectIds target, qint64 size)
{
    mkfw::HalvorineImageSpec spec;
    spec.target = registry::projectIdNumber(target);
    spec.size = size;
    spec.major = 2;
    return mkfw::buildHalvorineImage(spec);
}

TEST(FlashCommandFailures, BadInputIsAnsweredBeforeAnythingReachesAModule)
{
    QTemporaryDir files;
    DevSim sim({"--product", "voran"}); // port 0: GCU, port 1: Basecam controller
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const QString gcu = writeFile(files, "gcu.bin", halvorineImage(HalvorineProjectIds::GCU_ID, 8192));
    const QString wheels = writeFile(files, "wheels.bin", halvorineImage(HalvorineProjectIds::WHEELS_ID, 8192));
    const QString radio = writeFile(files, "radio.bin", halvorineImage(HalvorineProjectIds::GIMBAL_WIRELESS_ID, 8192));
    const QString noise = writeFile(files, "noise.bin", mkfw::fillerImage(8192, 5));
    const QString text = writeFile(files, "gcu.txt", halvorineImage(HalvorineProjectIds::GCU_ID, 8192));
    const QString badHex = writeFile(files, "bad.hex", ":020000040800F2\n:10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF01\n");
    const QString missing = QDir(files.path()).filePath("missing.bin");
    const QString gcuPort = sim.ports()[0];
    const QString basecamPort = sim.ports()[1];

    const struct {
        QStringList args;
        QStringList ports; // HALVORINE_SERIAL_PORTS
        int exitCode;
        QString err;
    } cases[] = {
        {{"flash"}, sim.ports(), 2, "Error: flash requires a <firmware> argument. Use \"flash --help\" for usage.\n"},
        {{"flash", text, "-p", gcuPort}, sim.ports(), 2, "Error: unsupported file format. Use .bin or .hex.\n"},
        {{"flash", missing, "-p", gcuPort}, sim.ports(), 2, QStringLiteral("Error: cannot read firmware file %1.\n").arg(missing)},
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
        {{"flash", "nope:pkg:2"}, sim.ports(), 2, "Error: unknown product \"nope\".\n"},
        {{"flash", "vlt:pkg:2"}, sim.ports(), 4, "Error: downloading server releases is not supported by this build yet.\n"},
    };
    ToolRunner tool;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandResult r = tool.run(c.args, c.ports);
        ASSERT_FALSE(r.crashedOrTimedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(kSuccessLine));
        EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(", ").toStdString();
    }
    for (int port : {0, 1})
        EXPECT_TRUE(sim.logLines(port, QStringLiteral("rx segment")).isEmpty()) << sim.log(port).toStdString();
    EXPECT_TRUE(sim.portsHeldOpen().isEmpty());
}

TEST(FlashCommandFailures, AModuleThatMisbehavesFailsTheFlashWithExitCode5AndTheAbort)
{
    QTemporaryDir files;
    const QString gcu =
        writeFile(files, "gcu.hex", mkfw::imageToIntelHex(halvorineImage(HalvorineProjectIds::GCU_ID, 40000), 0x08000000));
    const struct {
        const char *name;
        QStringList faults;
        bool abortSeen; // a vanished port cannot see it
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {"wrong status", {"0:statusAtSegment=3", "0:statusCode=2"}, true, 0ms},
        {"dropped acknowledgement", {"0:noAckAtSegment=5"}, true, 1900ms},
        {"stops answering", {"0:stallAtSegment=3"}, true, 1900ms},
        {"port vanishes", {"0:vanishAtSegment=4"}, false, 0ms},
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
        EXPECT_EQ(r.err, kFailedLine);
        EXPECT_FALSE(r.out.contains(kSuccessLine));
        EXPECT_GE(r.duration, c.atLeast);
        const QStringList aborts = c.abortSeen ? sim.waitForLines(0, QStringLiteral("abort target=2"))
                                               : sim.logLines(0, QStringLiteral("abort target=2"));
        EXPECT_EQ(aborts.size(), c.abortSeen ? 1 : 0) << sim.log(0).toStdString();
        EXPECT_TRUE(sim.logLines(0, QStringLiteral("activate")).isEmpty());
        EXPECT_TRUE(r.auditRan);
        EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(", ").toStdString();
        if (c.abortSeen) {
            EXPECT_TRUE(r.portsLeftExclusive.isEmpty()) << r.portsLeftExclusive.join(", ").toStdString();
            EXPECT_TRUE(sim.portsHeldOpen().isEmpty());
        }
    }
}

// Starts the tool, waits until the module has received `segments` segment writes, then sends
// SIGINT `interrupts` times (100 ms apart).
struct InterruptedRun {
    int exitCode = -1;
    bool finished = false;
    QString out, err;
    qint64 msAfterLastInterrupt = 0;
};

InterruptedRun interruptFlash(const DevSim &sim, const QString &file, int segments, int interrupts)
{
    InterruptedRun run;
    ToolRunner runner;
    QProcess tool;
    tool.setProgram(QStringLiteral(HALVORINE_TOOL_PATH));
    tool.setArguments({"flash", file, "-p", sim.ports()[0]});
    tool.setProcessEnvironment(runner.environment(sim.ports()));
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start();
    if (!tool.waitForStarted())
        return run;
    sim.waitForLines(0, QStringLiteral("rx segment"), segments, 10s);
    QElapsedTimer clock;
    for (int i = 0; i < interrupts; ++i) {
        if (i > 0)
            QThread::msleep(100);
        ::kill(static_cast<pid_t>(tool.processId()), SIGINT);
        clock.start();
    }
    run.finished = tool.waitForFinished(20000);
    run.msAfterLastInterrupt = clock.elapsed();
    if (!run.finished) {
        tool.kill();
        tool.waitForFinished();
    }
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = QString::fromUtf8(tool.readAllStandardOutput());
    run.err = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

TEST(FlashCommandFailures, CtrlCCancelsTheFlashSafelyAndASecondOneEndsAtOnce)
{
    QTemporaryDir files;
    const QString gcu = writeFile(files, "gcu.bin", halvorineImage(HalvorineProjectIds::GCU_ID, 200000));
    {
        SCOPED_TRACE("one Ctrl-C while segments flow");
        // Slow answers keep the flash going for seconds.
        DevSim sim({"--product", "voran", "--fault", "0:delayMs=40"});
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        const InterruptedRun run = interruptFlash(sim, gcu, 25, 1);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 5) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.err, kFailedLine);
        EXPECT_FALSE(run.out.contains(kSuccessLine));
        EXPECT_LT(run.msAfterLastInterrupt, 3000);
        EXPECT_EQ(sim.waitForLines(0, QStringLiteral("abort target=2")).size(), 1) << sim.log(0).toStdString();
        EXPECT_TRUE(sim.logLines(0, QStringLiteral("activate")).isEmpty());
        EXPECT_TRUE(sim.portsHeldOpen().isEmpty());
        EXPECT_TRUE(portsLeftBehind(sim.ports()).isEmpty());
    }
    {
        SCOPED_TRACE("a second Ctrl-C while the tool waits for a slow acknowledgement");
        // Answers come 1.5 s late: the first Ctrl-C is noted, the second ends the tool inside the wait.
        DevSim sim({"--product", "voran", "--fault", "0:delayMs=1500"});
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        const InterruptedRun run = interruptFlash(sim, gcu, 1, 2);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 130);
        EXPECT_LT(run.msAfterLastInterrupt, 1000);
        EXPECT_FALSE(run.out.contains(kSuccessLine));
        // Ending at once skips the port's orderly close; the next program still gets the port
        // (the serial library's lock file is stale and reclaimed) and gives it back properly.
        const CommandResult query = ToolRunner().run({"query", "-p", sim.ports()[0]}, sim.ports());
        EXPECT_EQ(query.exitCode, 0) << query.err.toStdString();
        EXPECT_TRUE(query.portsLeftExclusive.isEmpty()) << query.portsLeftExclusive.join(", ").toStdString();
    }
}

} // namespace
} // namespace hv::e2e
