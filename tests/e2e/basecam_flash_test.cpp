// The real halvorine_update_tool flashing the Basecam controller and its CAN modules on
// halvorine_devsim: the controller's memory and the modules' images as the simulator recorded
// them, and every fault the controller can show, with its exit code and message.
#include "support/devsim_process.h"
#include "support/tool_runner.h"
#include "e2e/refused_flash.h"

#include "mkfw/firmware_image_builder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace hv::e2e {

using namespace hv::testing;

namespace {

const QString kSuccessLine = QStringLiteral("Update completed successfully.");
const QString kFailedLine = QStringLiteral("Error: Flash failed or was cancelled\n");

// Port 0: a VLT gimbal control unit, which reports the CAN modules' versions too; port 1: its
// Basecam controller with the CAN modules behind it.
QByteArray scenario(bool extendedErase = true)
{
    return QStringLiteral(R"({"ports": [
  {"projectId": 25, "modules": [{"id": 25, "version": "1.5.1.0"},
    {"id": 21, "version": "1.0.0"}, {"id": 22, "version": "1.0.0"}, {"id": 14, "version": "1.0.0", "enumOrAxisId": 1},
    {"id": 15, "version": "1.0.0", "enumOrAxisId": 2}, {"id": 16, "version": "1.0.0", "enumOrAxisId": 3}]},
  {"projectId": 11, "basecam": true, "extendedErase": %1, "modules": [
    {"id": 14, "version": "1.0.0"}, {"id": 15, "version": "1.0.0"}, {"id": 16, "version": "1.0.0"},
    {"id": 21, "version": "1.0.0"}, {"id": 22, "version": "1.0.0"}]}]})")
        .arg(extendedErase ? QStringLiteral("true") : QStringLiteral("false"))
        .toUtf8();
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(dir.path()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// A file the simulator records, once it is there (the simulator saves it a moment after the tool lets go).
QByteArray recorded(const DevSim &sim, const QString &name, std::chrono::milliseconds patience = 3s)
{
    QDeadlineTimer deadline(patience);
    for (;;) {
        QFile file(QDir(sim.recordDir()).filePath(name));
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
        if (deadline.hasExpired())
            return {};
        QThread::msleep(20);
    }
}

TEST(BasecamFlash, MainControllerImageGoesThroughTheBootCommandAndTheBootloader)
{
    QTemporaryDir files;
    ScenarioFile file(scenario());
    DevSim sim({"--scenario", file.path()});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const QByteArray image = mkfw::buildBasecamMcuImage(2734, 180);
    const QString path = writeFile(files, "mcu.bin", image);

    ToolRunner tool;
    // "auto" finds the controller by its board information.
    const CommandResult r = tool.run({"flash", path}, sim.ports(), 90s);
    ASSERT_FALSE(r.crashedOrTimedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Target device: BC_MCU_ID (11)")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Port: %1").arg(sim.ports()[1])));
    EXPECT_TRUE(r.out.contains(kSuccessLine));
    // The controller's restart into its bootloader is named with its length, between the start
    // and the erase (piped: one line).
    EXPECT_TRUE(r.out.contains(QStringLiteral("  Starting...\n  controller restarting into its bootloader, 3 s left\n  Erasing...\n")))
        << r.out.toStdString();
    EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(", ").toStdString();

    EXPECT_EQ(sim.waitForLines(1, QStringLiteral("application started")).size(), 1) << sim.log(1).toStdString();
    EXPECT_EQ(recorded(sim, "port1-flash.bin"), image);
    EXPECT_EQ(sim.logLines(1, QStringLiteral("bootToBootloader")).size(), 1);
    EXPECT_EQ(sim.logLines(1, QStringLiteral("entered bootloader (boot command)")).size(), 1);
    EXPECT_EQ(sim.logLines(1, QStringLiteral("line 115200")).size(), 1);
    EXPECT_TRUE(sim.logLines(0, QStringLiteral("sysaction")).isEmpty());
}

// A controller whose firmware no longer starts: --recovery manual when it already sits in its
// bootloader, --recovery auto when the gimbal control unit must reset it there.
// A double Ctrl-C while the controller's flash is being rewritten ends nothing halfway: each one
// says why the tool cannot stop now, the image is written whole, checked and started with the go
// command. Before the erase the same double Ctrl-C stops the tool at once and the controller's
// flash is never touched.
TEST(BasecamFlash, ADoubleCtrlCNeverLeavesTheControllerHalfWritten)
{
    struct Case {
        const char *name;
        const char *sendAt; // the simulator's record line that triggers the two interrupts
        bool erased;
    };
    const Case cases[] = {{"during the writes", "bootloader write 0x08000400", true},
                          {"before the erase", "bootToBootloader", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir files;
        ScenarioFile file(scenario());
        // Paced, so the writes and the read-back take some seconds.
        DevSim sim({"--scenario", file.path(), "--pace-baud", "1000000"});
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        const QByteArray image = mkfw::buildBasecamMcuImage(2734, 180);
        const QString path = writeFile(files, "mcu.bin", image);

        ToolRunner tool;
        bool sent = false;
        const CommandResult r = tool.run({"flash", path, "-p", sim.ports()[1]}, sim.ports(), 120s, [&](qint64 pid) {
            if (sim.waitForLines(1, QString::fromLatin1(c.sendAt), 1, 60s).isEmpty())
                return;
            ::kill(pid_t(pid), SIGINT);
            QThread::msleep(200);
            ::kill(pid_t(pid), SIGINT);
            sent = true;
        });
        ASSERT_TRUE(sent) << sim.log(1).toStdString();
        ASSERT_FALSE(r.crashedOrTimedOut) << r.err.toStdString();
        if (c.erased) {
            EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
            EXPECT_EQ(r.err.count(QStringLiteral("Cannot stop now: the controller's flash is being erased and rewritten; "
                                                 "stopping now would leave it without firmware. About ")),
                      2)
                << r.err.toStdString();
            EXPECT_EQ(sim.waitForLines(1, QStringLiteral("bootloader go 0x08000000")).size(), 1) << sim.log(1).toStdString();
            EXPECT_EQ(recorded(sim, "port1-flash.bin"), image);
        } else {
            EXPECT_EQ(r.exitCode, 130) << r.out.toStdString() << r.err.toStdString();
            EXPECT_FALSE(r.err.contains(QStringLiteral("Cannot stop now"))) << r.err.toStdString();
            // The first is answered with what happens; the second ends the tool, saying so.
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("Stopping: "))) << r.err.toStdString();
            EXPECT_TRUE(r.err.endsWith(QStringLiteral("Forced stop: the module being written may be left unfinished; run "
                                                      "the same command again to finish it.\n")))
                << r.err.toStdString();
            QThread::msleep(300);
            EXPECT_TRUE(sim.logLines(1, QStringLiteral("bootloader erase")).isEmpty()) << sim.log(1).toStdString();
            EXPECT_TRUE(sim.logLines(1, QStringLiteral("bootloader write")).isEmpty()) << sim.log(1).toStdString();
        }
    }
}

TEST(BasecamFlash, RecoveryModesReachTheBootloaderTheirOwnWay)
{
    QTemporaryDir files;
    const QByteArray image = mkfw::buildBasecamMcuImage(2741, 12);
    const QString path = writeFile(files, "mcu.bin", image);
    struct Case {
        const char *mode;
        bool startsInBootloader;
        QStringList extra;
        bool gcuAction;
    };
    const std::vector<Case> cases = {
        {"manual", true, {}, false},
        {"auto", false, {}, true},                 // --gcu-port defaults to auto: found by scanning
        {"auto", false, {"--gcu-port", "GCU"}, true}, // named explicitly
    };
    ToolRunner tool;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.extra.join(' ').toStdString());
        QByteArray json = scenario();
        if (c.startsInBootloader)
            json.replace("\"basecam\": true", "\"basecam\": true, \"inBootloader\": true");
        ScenarioFile file(json);
        DevSim sim({"--scenario", file.path()});
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        QStringList extra = c.extra;
        extra.replaceInStrings(QStringLiteral("GCU"), sim.ports()[0]);
        const CommandResult r =
            tool.run(QStringList{"flash", path, "-p", sim.ports()[1], "--recovery", c.mode} + extra, sim.ports(), 90s);
        ASSERT_FALSE(r.crashedOrTimedOut);
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(kSuccessLine));
        EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(", ").toStdString();
        EXPECT_EQ(recorded(sim, "port1-flash.bin"), image);
        EXPECT_EQ(sim.waitForLines(1, QStringLiteral("application started")).size(), 1) << sim.log(1).toStdString();
        EXPECT_TRUE(sim.logLines(1, QStringLiteral("bootToBootloader")).isEmpty());
        // Manual recovery opens no port before synchronising (auto's GCU scan probes every port).
        // (The run's exit audit may open the port afterwards: count up to the synchronisation.)
        if (c.startsInBootloader) {
            const QString log = sim.log(1);
            EXPECT_EQ(log.left(log.indexOf(QStringLiteral("bootloader sync"))).count(QStringLiteral("port opened")), 1)
                << log.toStdString();
        }
        EXPECT_EQ(sim.logLines(0, QStringLiteral("sysaction 26 vltMcuBoot")).size(), c.gcuAction ? 1 : 0);
        if (c.gcuAction) {
            EXPECT_TRUE(r.out.contains(QStringLiteral("GCU port: %1").arg(sim.ports()[0])));
        }
    }
}

// A controller left in its bootloader (a flash that failed after the erase): it answers neither
// the SAPI identify nor the board information, but `scan` names it, `scan --json` marks it, and
// the recovery command line printed to copy restores it, the scan's own sync notwithstanding.
TEST(BasecamFlash, ScanFindsAControllerLeftInItsBootloaderAndItsCommandRestoresIt)
{
    QTemporaryDir files;
    const QByteArray image = mkfw::buildBasecamMcuImage(2741, 12);
    const QString path = writeFile(files, "mcu.bin", image);
    QByteArray json = scenario();
    json.replace("\"basecam\": true", "\"basecam\": true, \"inBootloader\": true");
    ScenarioFile file(json);
    DevSim sim({"--scenario", file.path()});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const QString controller = sim.ports()[1];
    ToolRunner tool;

    const CommandResult text = tool.run({"scan"}, sim.ports(), 30s);
    ASSERT_FALSE(text.crashedOrTimedOut);
    EXPECT_EQ(text.exitCode, 0) << text.out.toStdString() << text.err.toStdString();
    EXPECT_TRUE(text.out.contains(controller.leftJustified(7) + " Basecam controller in its bootloader (no firmware)\n"))
        << text.out.toStdString();
    const QString command = QStringLiteral("halvorine_update_tool flash CONTROLLER_FIRMWARE.bin -p %1 --recovery manual")
                                .arg(controller);
    EXPECT_TRUE(text.out.contains(QStringLiteral("\n  ") + command + QLatin1Char('\n'))) << text.out.toStdString();
    EXPECT_TRUE(text.portsOpenAtExit.isEmpty()) << text.portsOpenAtExit.join(", ").toStdString();
    // The probe's sync byte went at the bootloader's line rate, and nothing was erased or written.
    EXPECT_EQ(sim.logLines(1, QStringLiteral("bootloader sync")).size(), 1) << sim.log(1).toStdString();
    EXPECT_EQ(sim.logLines(1, QStringLiteral("line 115200")).size(), 1) << sim.log(1).toStdString();
    EXPECT_TRUE(sim.logLines(1, QStringLiteral("bootloader erase")).isEmpty());

    // A second scan finds it too: the bootloader, synchronised by the first, answers NACK.
    const CommandResult asJson = tool.run({"scan", "--json"}, sim.ports(), 30s);
    ASSERT_FALSE(asJson.crashedOrTimedOut);
    EXPECT_EQ(asJson.exitCode, 0) << asJson.err.toStdString();
    const QJsonArray ports = QJsonDocument::fromJson(asJson.out.toUtf8()).object()["ports"].toArray();
    ASSERT_EQ(ports.size(), 2) << asJson.out.toStdString();
    for (const QJsonValue &port : ports) {
        const bool isController = port["port"].toString() == controller;
        EXPECT_EQ(port["bootloader"].toBool(), isController) << asJson.out.toStdString();
        EXPECT_EQ(port["recoveryCommand"].toString(), isController ? command : QString());
    }

    // The command line as printed, with the firmware file named.
    QStringList args = command.split(QLatin1Char(' '));
    args.removeFirst();
    args.replaceInStrings(QStringLiteral("CONTROLLER_FIRMWARE.bin"), path);
    const CommandResult flash = tool.run(args, sim.ports(), 90s);
    ASSERT_FALSE(flash.crashedOrTimedOut);
    EXPECT_EQ(flash.exitCode, 0) << flash.out.toStdString() << flash.err.toStdString();
    EXPECT_TRUE(flash.out.contains(kSuccessLine));
    EXPECT_EQ(sim.waitForLines(1, QStringLiteral("application started")).size(), 1) << sim.log(1).toStdString();
    EXPECT_EQ(recorded(sim, "port1-flash.bin"), image);

    // Started again, the controller answers as itself.
    const CommandResult after = tool.run({"scan"}, sim.ports(), 30s);
    EXPECT_TRUE(after.out.contains(controller.leftJustified(7) + " BC_MCU_ID (11)")) << after.out.toStdString();
    EXPECT_FALSE(after.out.contains(QStringLiteral("bootloader"))) << after.out.toStdString();
}

TEST(BasecamFlash, RecoveryOptionsFollowTheManualUpdateRules)
{
    QTemporaryDir files;
    const QString mcu = writeFile(files, "mcu.bin", mkfw::buildBasecamMcuImage(2741, 12));
    const QString driver = writeFile(files, "driver.bin", mkfw::buildBasecamCanDriverImage(207, 3000));
    ScenarioFile file(scenario());
    DevSim sim({"--scenario", file.path()});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const QString controller = sim.ports()[1];
    ToolRunner tool;
    const std::initializer_list<RefusedFlash> cases = {
        {{"flash", mcu, "-p", controller, "--recovery", "sideways"}, sim.ports(), 2,
         "Error: --recovery must be disabled, manual or auto.\n"},
        {{"flash", mcu, "--recovery", "manual"}, sim.ports(), 2,
         "Error: --recovery manual needs the controller's port: give it with --port.\n"},
        {{"flash", mcu, "-p", "auto", "--recovery", "auto"}, sim.ports(), 2,
         "Error: --recovery auto needs the controller's port: give it with --port.\n"},
        {{"flash", mcu, "-p", controller, "--gcu-port", "auto"}, sim.ports(), 2,
         "Error: --gcu-port is used only with --recovery auto.\n"},
        {{"flash", driver, "--target", "14", "-p", controller, "--recovery", "manual"}, sim.ports(), 2,
         "Error: --recovery applies only to the Basecam controller (target 11).\n"},
        // Only the controller is listed: no gimbal control unit answers the scan.
        {{"flash", mcu, "-p", controller, "--recovery", "auto"}, {controller}, 3,
         "Error: Could not find a GCU COM port. Connect the gimbal or select a GCU port manually.\n"},
    };
    expectRefused(tool, cases);
    EXPECT_TRUE(sim.logLines(1, QStringLiteral("bootToBootloader")).isEmpty());
    EXPECT_TRUE(sim.logLines(1, QStringLiteral("entered bootloader")).isEmpty());
    EXPECT_TRUE(sim.logLines(0, QStringLiteral("sysaction")).isEmpty());

    const CommandResult help = tool.run({"flash", "--help"}, {});
    EXPECT_TRUE(help.out.contains(QStringLiteral("--recovery"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--gcu-port")));
}

TEST(BasecamFlash, CanModulesReceiveTheirImagesThroughTheController)
{
    QTemporaryDir files;
    const QString driver = writeFile(files, "driver.bin", mkfw::buildBasecamCanDriverImage(207, 3000));
    const QString gps = writeFile(files, "gps.bin", mkfw::buildBasecamGpsImage(301, 2050));
    const QString imu = writeFile(files, "imu.bin", mkfw::buildBasecamImuImage(123, 7, 4096));
    struct Case {
        QStringList args;
        QString file;
        int device;
        QString version;
        int starts;
        QString reportRow; // the module's row in the control unit's version report
    };
    // What `query` prints for one module.
    const auto row = [](int id, const char *name) { return QStringLiteral("  %1%2").arg(padded(QString::number(id), 5), padded(QLatin1String(name), 29)); };
    const std::vector<Case> cases = {
        {{"--target", "14"}, driver, 3, "2.7.0", 1, row(14, "BC_PAN_MTR_DRV_ID")},
        {{"--target", "15"}, driver, 4, "2.7.0", 1, row(15, "BC_ROLL_MTR_DRV_ID")},
        {{"--target", "16"}, driver, 5, "2.7.0", 1, row(16, "BC_TILT_MTR_DRV_ID")},
        {{}, gps, 11, "3.1.0", 1, row(22, "BC_GNSS_HUB_ID")},
        // The IMU sensor (device gpsImu) is started twice.
        {{}, imu, 10, "1.23.0", 2, row(21, "BC_GPS_IMU_SENSOR_ID")},
    };
    ScenarioFile file(scenario());
    DevSim sim({"--scenario", file.path()});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    ToolRunner tool;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString() + " " + c.args.join(' ').toStdString());
        const CommandResult before = tool.run({"query", "-p", sim.ports()[0]}, sim.ports());
        EXPECT_TRUE(before.out.contains(c.reportRow + "1.0.0\n")) << before.out.toStdString();
        const CommandResult r = tool.run(QStringList{"flash", c.file, "-p", sim.ports()[1]} + c.args, sim.ports(), 60s);
        ASSERT_FALSE(r.crashedOrTimedOut);
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(kSuccessLine));
        EXPECT_TRUE(r.portsOpenAtExit.isEmpty());
        QFile source(c.file);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        EXPECT_EQ(recorded(sim, QStringLiteral("port1-device%1.bin").arg(c.device)), source.readAll());
        EXPECT_EQ(sim.waitForLines(1, QStringLiteral("flashed device=%1 version=%2").arg(c.device).arg(c.version)).size(), 1)
            << sim.log(1).toStdString();
        EXPECT_EQ(sim.logLines(1, QStringLiteral("can start device=%1 ").arg(c.device)).size(), c.starts);
        // The control unit's version report shows the module's new version.
        const CommandResult after = tool.run({"query", "-p", sim.ports()[0]}, sim.ports());
        EXPECT_TRUE(after.out.contains(c.reportRow + c.version + "\n")) << after.out.toStdString();
    }
}

// A motor-driver image fits the pan, roll and tilt drivers: without --target the tool asks on its
// standard input which one, flashes only the driver chosen, and flashes nothing when the input
// ends or stays empty, or when Ctrl-C comes at the question (it ends the tool on the spot, saying so).
TEST(BasecamFlash, AMotorDriverImageAsksWhichMotorAndFlashesOnlyTheOneChosen)
{
    QTemporaryDir files;
    const QString driver = writeFile(files, "driver.bin", mkfw::buildBasecamCanDriverImage(207, 3000));
    const QString prompt = QStringLiteral("Select target ID: ");
    struct Case {
        const char *name;
        QList<QByteArray> answers; // one per prompt; the input ends after the last
        int exitCode;
        int flashedDevice; // 0: none
        QString line;
        bool interrupt; // after the answers, Ctrl-C instead of the end of input
    };
    const std::vector<Case> cases = {
        {"roll chosen", {"15\n"}, 0, 4, kSuccessLine, false},
        {"a name first, then the number", {"roll\n", "15\n"}, 0, 4,
         QStringLiteral("Invalid selection. Enter one of: 14, 15, 16"), false},
        {"end of input at the prompt", {}, 2, 0, QStringLiteral("Error: no target selected."), false},
        {"an empty answer", {"\n"}, 2, 0, QStringLiteral("Error: no target selected."), false},
        {"Ctrl-C at the prompt", {}, 5, 0, QStringLiteral("Error: interrupted; nothing was flashed.\n"), true},
    };
    ToolRunner tool;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioFile file(scenario());
        DevSim sim({"--scenario", file.path()});
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        int prompts = 0;
        const CommandResult r = tool.run({"flash", driver, "-p", sim.ports()[1]}, sim.ports(), 60s, {},
                                         [&](const QString &out, ToolInput &input) {
                                             if (out.count(prompt) <= prompts)
                                                 return;
                                             if (prompts < c.answers.size())
                                                 input.write(c.answers[prompts]);
                                             else if (c.interrupt)
                                                 ::kill(pid_t(input.pid()), SIGINT);
                                             else
                                                 input.close();
                                             ++prompts;
                                         });
        ASSERT_FALSE(r.crashedOrTimedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        for (const char *choice : {"14   BC_PAN_MTR_DRV_ID", "15   BC_ROLL_MTR_DRV_ID", "16   BC_TILT_MTR_DRV_ID"})
            EXPECT_TRUE(r.out.contains(QLatin1String(choice))) << r.out.toStdString();
        EXPECT_TRUE((r.out + r.err).contains(c.line)) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.portsOpenAtExit.isEmpty());
        if (c.flashedDevice != 0) {
            EXPECT_TRUE(r.out.contains(QStringLiteral("Target device: BC_ROLL_MTR_DRV_ID (15)"))) << r.out.toStdString();
            EXPECT_EQ(sim.waitForLines(1, QStringLiteral("flashed device=%1 version=2.7.0").arg(c.flashedDevice)).size(), 1)
                << sim.log(1).toStdString();
        } else {
            EXPECT_FALSE(r.out.contains(kSuccessLine));
        }
        // Only the chosen driver was started, or none.
        EXPECT_EQ(sim.logLines(1, QStringLiteral("can start")).size(), c.flashedDevice != 0 ? 1 : 0) << sim.log(1).toStdString();
    }
}

TEST(BasecamFlash, ControllerFaultsFailLoudlyWithTheirMessage)
{
    QTemporaryDir files;
    const QString mcu = writeFile(files, "mcu.bin", mkfw::buildBasecamMcuImage(2734, 180));
    const QString driver = writeFile(files, "driver.bin", mkfw::buildBasecamCanDriverImage(207, 3000));
    struct Case {
        const char *name;
        QString fault;
        bool extendedErase;
        QString file;
        QString message;
        QString cause;      // the plain cause in the line under the failure line
        bool leftBlank;     // erased, so the recovery command lines follow
    };
    const std::vector<Case> cases = {
        {"NACK on write 5", "1:nackWriteAt=5", true, mcu, "Stm32LoaderError: Received NACK from bootloader",
         "the controller's bootloader refused a command (NACK)", true},
        {"silence after erase", "1:silentAfterErase", false, mcu,
         "Stm32LoaderError: Serial port read error: Timeout waiting for 1 bytes (got 0)",
         "the controller stopped answering in the middle of the flash", true},
        {"read-back differs at byte 70000", "1:readBackDiffersAt=70000", true, mcu,
         "Stm32LoaderError: Verification failed at offset 70000",
         "the controller's memory did not read back as written (first difference at byte 70000)", true},
        {"no board information", "1:noBoardInfo", true, mcu, "Request 0x56 (expecting 0x56) timed out",
         "the device did not answer within 2000 ms (is it powered on, and is this its port?)", false},
        {"error frame on CAN block 4", "1:canErrorAtBlock=4", true, driver,
         "SapiErrorResponseException: Received error response: BasecamError(cmdId: 0x51, data: ",
         "the device answered with an error: BasecamError(cmdId: 0x51, data: ", false},
    };
    ToolRunner tool;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioFile file(scenario(c.extendedErase));
        DevSim sim({"--scenario", file.path(), "--fault", c.fault});
        ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
        QStringList args{"-v", "flash", c.file, "-p", sim.ports()[1]};
        if (c.file == driver)
            args << "--target" << "14";
        const CommandResult r = tool.run(args, sim.ports(), 90s);
        ASSERT_FALSE(r.crashedOrTimedOut);
        EXPECT_EQ(r.exitCode, 5) << r.out.toStdString() << r.err.toStdString();
        // The line under the failure line: the module, where its flash stood and the cause; then
        // the command that retries it, unless the recovery lines follow.
        ASSERT_TRUE(r.err.contains(kFailedLine)) << r.err.toStdString();
        const QString line = r.err.mid(r.err.indexOf(kFailedLine) + kFailedLine.size()).section(QLatin1Char('\n'), 0, 0);
        EXPECT_TRUE(line.contains(QStringLiteral(" failed ")) && line.contains(QStringLiteral(": ") + c.cause)) << line.toStdString();
        EXPECT_EQ(line.contains(QStringLiteral("; to retry, run: halvorine_update_tool -v flash ")), !c.leftBlank) << line.toStdString();
        EXPECT_TRUE((r.out + r.err).contains(QStringLiteral("Flash failed: ") + c.message)) << r.err.toStdString();
        // A controller left erased: the user is told so and given the command lines that recover it.
        const QString autoRecovery =
            QStringLiteral("  halvorine_update_tool flash %1 -p %2 --recovery auto --gcu-port auto\n").arg(c.file, sim.ports()[1]);
        const QString manualRecovery =
            QStringLiteral("  halvorine_update_tool flash %1 -p %2 --recovery manual\n").arg(c.file, sim.ports()[1]);
        EXPECT_EQ(r.err.contains(QStringLiteral("left without working firmware")), c.leftBlank) << r.err.toStdString();
        EXPECT_EQ(r.err.contains(autoRecovery), c.leftBlank) << r.err.toStdString();
        EXPECT_EQ(r.err.endsWith(manualRecovery), c.leftBlank) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(kSuccessLine));
        EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(", ").toStdString();
        EXPECT_TRUE(sim.logLines(1, QStringLiteral("application started")).isEmpty());
        EXPECT_TRUE(sim.logLines(1, QStringLiteral("flashed device")).isEmpty());
        EXPECT_TRUE(sim.logLines(0, QStringLiteral("flashed through another port")).isEmpty()) << sim.log(0).toStdString();
        if (c.fault == QLatin1String("1:nackWriteAt=5")) {
            // The controller still sits in its bootloader: the printed manual command recovers it.
            const QStringList recover = manualRecovery.trimmed().split(QLatin1Char(' ')).mid(1);
            const CommandResult again = tool.run(recover, sim.ports(), 90s);
            EXPECT_EQ(again.exitCode, 0) << again.out.toStdString() << again.err.toStdString();
            EXPECT_TRUE(again.out.contains(kSuccessLine));
            EXPECT_EQ(sim.waitForLines(1, QStringLiteral("application started")).size(), 1) << sim.log(1).toStdString();
        }
    }
}

TEST(BasecamFlash, NoControllerAmongThePortsIsExitThree)
{
    QTemporaryDir files;
    const QString driver = writeFile(files, "driver.bin", mkfw::buildBasecamCanDriverImage(207, 3000));
    ScenarioFile file(scenario());
    DevSim sim({"--scenario", file.path()});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    ToolRunner tool;
    const CommandResult r = tool.run({"flash", driver, "--target", "15"}, {sim.ports()[0]}, 60s);
    ASSERT_FALSE(r.crashedOrTimedOut);
    EXPECT_EQ(r.exitCode, 3) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("Error: could not find a suitable COM port for target 15.\n"))) << r.err.toStdString();
    EXPECT_TRUE(sim.logLines(1, QStringLiteral("port opened")).isEmpty());
}

} // namespace
} // namespace hv::e2e
