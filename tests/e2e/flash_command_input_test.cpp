// The real halvorine_update_tool's flash command refusing what it cannot use, with the reason,
// before any port is scanned or opened: files it cannot read, files too large to be firmware,
// images that match more than one kind, and targets this build has no flasher for.
#include "support/devsim_process.h"
#include "support/tool_runner.h"

#include "firmware/firmware_image.h"
#include "mkfw/firmware_image_builder.h"
#include "registry/project_ids.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace hv::e2e {

using namespace hv::testing;

namespace {

using registry::HalvorineProjectIds;

// A file of `size` bytes that takes no room on disk: a hole from start to end.
QString sparseFile(const QTemporaryDir &dir, const QString &name, qint64 size)
{
    const QString path = QDir(dir.path()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return {};
    return path;
}

// How often the simulator saw each port opened.
QList<qsizetype> opens(const DevSim &sim)
{
    QList<qsizetype> counts;
    for (int port = 0; port < sim.ports().size(); ++port)
        counts.append(sim.logLines(port, QStringLiteral("port opened")).size());
    return counts;
}

// After every run the runner opens each port once itself, to see that none was left locked; an
// open beyond that one is the tool's. The tool's would come first, so once the runner's is
// recorded the count is final.
void expectOnlyTheRunnersOpen(const DevSim &sim, const QList<qsizetype> &before)
{
    for (int port = 0; port < sim.ports().size(); ++port) {
        const QStringList now = sim.waitForLines(port, QStringLiteral("port opened"), int(before[port] + 1));
        EXPECT_EQ(now.size(), before[port] + 1) << "the tool opened port " << port << "\n" << sim.log(port).toStdString();
    }
}

TEST(FlashCommandInput, AFileThatCannotBeFirmwareIsRefusedWithTheReason)
{
    ASSERT_TRUE(QFile::exists(QStringLiteral("/dev/zero")));
    QTemporaryDir files;
    DevSim sim({"--product", "voran"});
    ASSERT_EQ(sim.ports().size(), 2) << sim.error().toStdString();
    const QString gcuPort = sim.ports()[0];
    const QString limit = QString::number(firmware::kLargestImageSize);

    const QString missing = QDir(files.path()).filePath("missing.bin");
    const QString folder = QDir(files.path()).filePath("folder.bin");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString huge = sparseFile(files, "huge.bin", 100LL * 1024 * 1024);
    const QString oneOver = sparseFile(files, "one-over.bin", firmware::kLargestImageSize + 1);
    const QString atLimit = sparseFile(files, "at-limit.bin", firmware::kLargestImageSize);
    const QString zero = QDir(files.path()).filePath("zero.bin");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    // A Basecam controller image that also carries the IMU's marker: two recognisers match.
    QByteArray both = mkfw::buildBasecamMcuImage(2734, 180);
    mkfw::stampBasecamImuMarker(both, 105, 3);
    const QString ambiguous = writeFileIn(files, "both.bin", both);
    for (const QString &path : {huge, oneOver, atLimit, ambiguous})
        ASSERT_FALSE(path.isEmpty());

    const struct {
        QString file;
        int exitCode;
        QString err;
    } cases[] = {
        {missing, 2, QStringLiteral("Error: cannot read firmware file %1: No such file or directory.\n").arg(missing)},
        {folder, 2, QStringLiteral("Error: cannot read firmware file %1: Is a directory.\n").arg(folder)},
        {huge, 4,
         QStringLiteral("Error: firmware file %1 is too large: 104857600 bytes; no firmware image is larger than %2 bytes.\n")
             .arg(huge, limit)},
        {oneOver, 4,
         QStringLiteral("Error: firmware file %1 is too large: %2 bytes; no firmware image is larger than %3 bytes.\n")
             .arg(oneOver, QString::number(firmware::kLargestImageSize + 1), limit)},
        // A device reports no size; reading stops once it has given more than any image.
        {zero, 4,
         QStringLiteral("Error: firmware file %1 is too large: more than %2 bytes; no firmware image is larger than %2 bytes.\n")
             .arg(zero, limit)},
        // The largest size is still read, and then judged by its content.
        {atLimit, 4, QStringLiteral("Error: could not identify firmware file.\n")},
        {ambiguous, 4, QStringLiteral("Error: Multiple firmware classifications matched the provided data.\n")},
    };
    ToolRunner tool;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QList<qsizetype> before = opens(sim);
        const CommandResult r = tool.run({"flash", c.file, "-p", gcuPort}, sim.ports());
        expectOnlyTheRunnersOpen(sim, before);
        ASSERT_FALSE(r.crashedOrTimedOut) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(r.out.contains(QStringLiteral("Starting flash...")));
    }
}

// A plain failure reads "Exception: {message}" in the log, as typed errors carry their class
// name, while the user's "Error: " line keeps the bare message.
TEST(FlashCommandInput, PlainFailuresAreLoggedWithTheirTextFormAndShownBare)
{
    QTemporaryDir files;
    const QString emptyHex = writeFileIn(files, "empty.hex", ":00000001FF\n");
    // Zeros where every layout expects its identification header: no layout validates.
    const QString noHeader = writeFileIn(files, "no-header.bin", QByteArray(64 * 1024, '\0'));
    ASSERT_FALSE(emptyHex.isEmpty());
    ASSERT_FALSE(noHeader.isEmpty());
    const struct {
        QString file;
        QString level;
        QString logged; // a log line on standard output ends with it
        QString err;
    } cases[] = {
        {emptyHex, "warning", QStringLiteral("[WARNING] CLI: Failed to read firmware file %1: Exception: Empty HEX file").arg(emptyHex),
         "Error: could not read firmware file: Empty HEX file\n"},
        {noHeader, "finer",
         "[FINER] FirmwareClassifier: Firmware validation failed for chip family: ImageLayout.main with error: "
         "Exception: Invalid Header Signature: 0x0 != 0x444c4944",
         "Error: could not identify firmware file.\n"},
    };
    ToolRunner tool;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const CommandResult r = tool.run({"flash", c.file, "-v", c.level}, {});
        ASSERT_FALSE(r.crashedOrTimedOut) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 4) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.err, c.err);
        const QStringList lines = r.out.split(QLatin1Char('\n'));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.endsWith(c.logged); }))
            << r.out.toStdString();
    }
}

} // namespace
} // namespace hv::e2e
