// The real halvorine_update_tool's flash command against halvorine_devsim's modules: local
// .hex and .bin files of every image layout, given a port or finding one with "auto", and the
// module's own record of what arrived and how the acknowledgements were paced.
#include "support/devsim_process.h"
#include "support/tool_runner.h"
#include "support/module_image.h"

#include "mkfw/intel_hex_writer.h"
#include "registry/project_ids.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTime>

#include <gtest/gtest.h>

#include <algorithm>

namespace hv::e2e {

using namespace hv::testing;

namespace {

using registry::HalvorineProjectIds;
using registry::ImageLayout;

// Two module ports that both carry every module flashed here, so "auto" may pick either port
// wherever the registry allows both; the display port erases for 300 ms on a flash's first segment.
constexpr const char *kScenario = R"({"ports": [
  {"projectId": 1, "faults": {"eraseMs": 300}, "modules": [
    {"id": 1, "version": "1.0.0"}, {"id": 9, "version": "1.0.0"}, {"id": 28, "version": "1.0.0"}]},
  {"projectId": 2, "modules": [
    {"id": 2, "version": "1.0.0"}, {"id": 28, "version": "1.0.0"}, {"id": 1, "version": "1.0.0"}]}]})";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The image an independent tool makes of a HEX file: objcopy, gaps filled with 0xFF.
QByteArray objcopyImage(const QString &hexPath)
{
    const QString out = hexPath + QStringLiteral(".objcopy.bin");
    QProcess objcopy;
    objcopy.start(QStringLiteral("objcopy"), {"-I", "ihex", "-O", "binary", "--gap-fill", "0xff", hexPath, out});
    if (!objcopy.waitForFinished(20000) || objcopy.exitCode() != 0)
        return {};
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString versionLine(HalvorineProjectIds id, const QString &version)
{
    return QStringLiteral("  %1 %2 %3")
        .arg(padded(QString::number(registry::projectIdNumber(id)), 4), padded(registry::projectIdName(id), 28), version);
}

void expectPortsReturned(const CommandResult &r, const DevSim &sim)
{
    EXPECT_TRUE(r.auditRan);
    EXPECT_TRUE(r.portsOpenAtExit.isEmpty()) << r.portsOpenAtExit.join(", ").toStdString();
    EXPECT_TRUE(r.portsLeftExclusive.isEmpty()) << r.portsLeftExclusive.join(", ").toStdString();
    EXPECT_TRUE(sim.portsHeldOpen().isEmpty()) << sim.portsHeldOpen().join(", ").toStdString();
}

TEST(FlashCommand, LocalFilesOfEveryLayoutReachTheModuleWhichThenReportsTheirVersion)
{
    QTemporaryDir files;
    ScenarioFile scenario(kScenario);
    DevSim sim({"--scenario", scenario.path()});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    ToolRunner tool;
    const struct {
        HalvorineProjectIds target;
        ImageLayout layout;
        qint64 size;
        bool hex;       // .hex with -p, else .BIN (upper case) with the default "auto"
        int port;       // where -p points, or where auto must land when only one port fits
    } cases[] = {
        {HalvorineProjectIds::GCU_ID, ImageLayout::main, 100000, true, 1},
        {HalvorineProjectIds::GCU_ID, ImageLayout::main, 100000, false, 1},
        {HalvorineProjectIds::DISPLAY_ID, ImageLayout::display, 8200, true, 0},
        {HalvorineProjectIds::DISPLAY_ID, ImageLayout::display, 8200, false, -1},
        {HalvorineProjectIds::VRNECO_SERIAL_ADAPTER_ID, ImageLayout::small, 20004, true, 1},
        {HalvorineProjectIds::VRNECO_SERIAL_ADAPTER_ID, ImageLayout::small, 20004, false, -1},
        // 65536 + 2: the assets image ends in a sector of 2 bytes; the display port erases first.
        {HalvorineProjectIds::DISPLAY_ASSETS_ID, ImageLayout::assets, 65538, true, 0},
        {HalvorineProjectIds::DISPLAY_ASSETS_ID, ImageLayout::assets, 65538, false, 0},
    };
    int minor = 10;
    for (const auto &c : cases) {
        ++minor;
        const QString name = registry::projectIdName(c.target) + (c.hex ? QStringLiteral(".hex") : QStringLiteral(".BIN"));
        SCOPED_TRACE(name.toStdString());
        const firmware::FirmwareImage image = testing::moduleImage(c.target, c.layout, c.size, {3, minor, 1});
        const QString path = QDir(files.path()).filePath(name);
        QByteArray expected = image;
        if (c.hex) {
            ASSERT_TRUE(writeFile(path, mkfw::imageToIntelHex(image, 0x08000000)));
            expected = objcopyImage(path);
            ASSERT_EQ(expected, image) << "objcopy reads the HEX file differently";
        } else {
            ASSERT_TRUE(writeFile(path, image));
        }

        QStringList args{"flash", path};
        if (c.hex)
            args << "-p" << sim.ports()[c.port];
        const CommandResult r = tool.run(args, sim.ports());
        ASSERT_FALSE(r.crashedOrTimedOut) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.err, QString());
        const QString id = QStringLiteral("%1 (%2)").arg(registry::projectIdName(c.target)).arg(registry::projectIdNumber(c.target));
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Preparing flash job...\nSource: %1\nClassified firmware: %2\nTarget device: %2\nPort: ")
                                         .arg(path, id)))
            << r.out.toStdString();
        // Piped, the progress is lines of their own and the result starts on a clean line after them.
        EXPECT_TRUE(r.out.endsWith(QStringLiteral("\n  Activating...\nUpdate completed successfully.\n"))) << r.out.toStdString();
        EXPECT_FALSE(r.out.contains('\r')) << r.out.toStdString();

        // Only the assets target erases with its first segment, and the progress line says so.
        EXPECT_EQ(r.out.contains(QStringLiteral("  Erasing...")), c.target == HalvorineProjectIds::DISPLAY_ASSETS_ID);
        const QString portLine = r.out.section(QStringLiteral("Port: "), 1).section('\n', 0, 0);
        const int port = static_cast<int>(sim.ports().indexOf(portLine));
        ASSERT_GE(port, 0) << portLine.toStdString();
        if (c.port >= 0) {
            EXPECT_EQ(port, c.port);
        }
        const int target = registry::projectIdNumber(c.target);
        EXPECT_EQ(sim.recordedImage(port, target), expected) << "the module's image differs from the file";
        EXPECT_TRUE(sim.logLines(port, QStringLiteral("refused")).isEmpty()) << sim.log(port).toStdString();
        expectPortsReturned(r, sim);

        const CommandResult query = tool.run({"query", "-p", sim.ports()[port]}, sim.ports());
        EXPECT_EQ(query.exitCode, 0) << query.err.toStdString();
        EXPECT_TRUE(query.out.contains(versionLine(c.target, QStringLiteral("3.%1.1").arg(minor)) + '\n'))
            << query.out.toStdString();
    }
}

// Arrival times (ms of the day) of the segment writes and of the activation, from the module's record.
std::vector<int> arrivals(const DevSim &sim, int port)
{
    std::vector<int> times;
    for (const QString &line : sim.log(port).split('\n', Qt::SkipEmptyParts)) {
        if (line.contains(QStringLiteral(" rx segment ")) || line.contains(QStringLiteral(" rx frame 24 03 "))) {
            const QTime time = QTime::fromString(line.left(12), QStringLiteral("HH:mm:ss.zzz"));
            times.push_back(time.msecsSinceStartOfDay());
        }
    }
    return times;
}

TEST(FlashCommand, AcknowledgementWaitsFollowTheBurstAsTheModuleSeesThem)
{
    // Every answer of the module comes 120 ms late, so each wait of the tool shows as a pause
    // before the next write reaches the module; writes within a burst arrive together.
    constexpr int kAnswerDelay = 120;
    QTemporaryDir files;
    DevSim sim({"--product", "vrn_controller", "--fault", QStringLiteral("1:delayMs=%1").arg(kAnswerDelay)});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    // 8192 bytes: one sector of 36 segments; the serial adapter flashes with bursts of 20.
    const QString path = QDir(files.path()).filePath(QStringLiteral("adapter.bin"));
    ASSERT_TRUE(writeFile(path, testing::moduleImage(HalvorineProjectIds::VRNECO_SERIAL_ADAPTER_ID, ImageLayout::small, 8192, {3, 4, 1})));
    const CommandResult r = ToolRunner().run({"flash", path, "--port", sim.ports()[1]}, sim.ports());
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();

    const std::vector<int> times = arrivals(sim, 1);
    ASSERT_EQ(times.size(), 37u) << sim.log(1).toStdString(); // 36 segments and the activation
    std::vector<int> waitsAfter;
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i] - times[i - 1] >= kAnswerDelay / 2)
            waitsAfter.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(waitsAfter, (std::vector<int>{1, 20, 36})) << sim.log(1).toStdString();
    expectPortsReturned(r, sim);
}

// How a terminal shows one line of output: each "\r" returns to the start and what follows
// overwrites what was there.
QString rendered(const QString &line)
{
    QString shown;
    for (const QString &part : line.split('\r')) {
        shown.replace(0, std::min(shown.size(), part.size()), part.left(shown.size()));
        if (part.size() > shown.size())
            shown += part.mid(shown.size());
    }
    return shown;
}

bool isProgressText(const QString &text)
{
    static const QRegularExpression progress(QStringLiteral(R"(^  (Starting\.\.\.|Erasing\.\.\.|Activating\.\.\.|(Writing|Verifying)  \d+%)\s*$)"));
    return progress.match(text).hasMatch();
}

// Log lines echoed (-v) while the progress line shows on a terminal take its place and it is drawn
// again below them: in the raw output no log line follows progress text on the same line, and
// every log line starts at the left edge.
TEST(FlashCommand, LogLinesDuringAFlashStartOnAFreshLineAndTheProgressLineFollowsThem)
{
    QTemporaryDir files;
    // Late answers keep the progress line up while the acknowledgements are logged.
    DevSim sim({"--product", "voran", "--fault", "0:delayMs=20"});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const QString path = QDir(files.path()).filePath(QStringLiteral("gcu.bin"));
    ASSERT_TRUE(writeFile(path, testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 40000, {3, 7, 1})));
    // The log lines go to standard error: on the same terminal as the progress line.
    const CommandResult r = ToolRunner().runOnTerminal({"-v", "finer", "flash", path, "-p", sim.ports()[0]}, sim.ports());
    ASSERT_FALSE(r.crashedOrTimedOut) << r.err.toStdString();
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();

    static const QRegularExpression logStart(QStringLiteral(R"(\d\d:\d\d:\d\d\.\d\d\d \[[A-Z]+\] )"));
    static const QRegularExpression gluedLog(QStringLiteral(R"([^\r\n]\d\d:\d\d:\d\d\.\d\d\d \[[A-Z]+\] )"));
    const QRegularExpressionMatch glued = gluedLog.match(r.out);
    EXPECT_FALSE(glued.hasMatch()) << "a log line runs on from other text: "
                                   << r.out.mid(std::max<qsizetype>(0, glued.capturedStart() - 60), 120).toStdString();

    const QStringList lines = r.out.split('\n');
    int duringProgress = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString shown = rendered(lines[i]);
        const QRegularExpressionMatch log = logStart.match(shown);
        if (log.hasMatch()) {
            EXPECT_EQ(log.capturedStart(), 0) << "a log line does not start at the left edge: " << shown.toStdString();
        }
        // A log line written over the progress line ("{progress}\r{log}"): the next line starts
        // with the progress text again.
        const QRegularExpressionMatch raw = logStart.match(lines[i]);
        if (raw.hasMatch() && raw.capturedStart() > 0) {
            ++duringProgress;
            ASSERT_LT(i + 1, lines.size());
            EXPECT_TRUE(isProgressText(lines[i + 1].section('\r', 0, 0)))
                << "no progress line after a log line: " << lines[i + 1].left(80).toStdString();
        }
    }
    EXPECT_GT(duringProgress, 0) << "no log line arrived while the progress line showed:\n" << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("\rUpdate completed successfully.\n"))) << r.out.right(300).toStdString();
}

// Standard output not a terminal (`flash ... | cat`): a line per stage and per 10 %, never a
// carriage return, whatever the number of progress items (a 40 kB image reports every segment).
TEST(FlashCommand, PipedProgressIsALinePerStageAndPerTenPercent)
{
    QTemporaryDir files;
    DevSim sim({"--product", "voran"});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const QString path = QDir(files.path()).filePath(QStringLiteral("gcu.bin"));
    ASSERT_TRUE(writeFile(path, testing::moduleImage(HalvorineProjectIds::GCU_ID, ImageLayout::main, 40000, {3, 7, 1})));
    const CommandResult r = ToolRunner().run({"flash", path, "-p", sim.ports()[0]}, sim.ports());
    ASSERT_FALSE(r.crashedOrTimedOut) << r.err.toStdString();
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_FALSE(r.out.contains('\r')) << r.out.toStdString();

    QStringList progress;
    for (const QString &line : r.out.split('\n'))
        if (line.startsWith(QStringLiteral("  ")))
            progress << line.trimmed();
    ASSERT_GE(progress.size(), 4) << r.out.toStdString();
    EXPECT_EQ(progress.first(), QStringLiteral("Starting..."));
    EXPECT_EQ(progress.last(), QStringLiteral("Activating..."));
    // Each writing line is in a later tenth than the one before; the last is 100 %.
    static const QRegularExpression writing(QStringLiteral(R"(^Writing (\d+)%$)"));
    int lastTenth = -1;
    int lines = 0;
    for (const QString &line : progress) {
        const QRegularExpressionMatch m = writing.match(line);
        if (!m.hasMatch())
            continue;
        ++lines;
        const int percent = m.captured(1).toInt();
        EXPECT_GT(percent / 10, lastTenth) << r.out.toStdString();
        lastTenth = percent / 10;
    }
    EXPECT_EQ(lastTenth, 10) << r.out.toStdString();
    EXPECT_LE(lines, 11);
    EXPECT_GE(lines, 5) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("  Activating...\nUpdate completed successfully.\n"))) << r.out.toStdString();
}

TEST(FlashCommand, HelpNamesBothSourcesAndTheOptions)
{
    const CommandResult r = ToolRunner().run({"flash", "fw.bin", "-h"}, {});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral(
        "Usage: halvorine_update_tool flash <firmware> [options]\n\nFlashes firmware to a connected device.\n\n"
        "Firmware sources:\n  Local file:        ./firmware/gcu.bin\n"
        "  Server reference:  <product>:<package_key>:<firmware_id>\n\nTarget selection:\n"
        "  The target is inferred from the firmware ID when possible.\n"
        "  If multiple targets use the same firmware ID, you will be prompted to choose.\n"
        "  \"help targets\" lists the target IDs.\n\n")))
        << r.out.toStdString();
    for (const char *option : {"--port", "serial port or \"auto\".", "--target", "Target device ID (int).", "--help"})
        EXPECT_TRUE(r.out.contains(QLatin1String(option))) << option;
    EXPECT_EQ(r.err, QString());
}

} // namespace
} // namespace hv::e2e
