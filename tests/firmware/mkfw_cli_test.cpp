// halvorine_mkfw run as a program: what it writes loads and classifies as asked.
#include "firmware/firmware_classifier.h"
#include "firmware/firmware_file_loader.h"
#include "firmware/image_validation.h"
#include "firmware/intel_hex.h"

#include <QFile>

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace hv::firmware;
using P = hv::registry::HalvorineProjectIds;

namespace {

// Runs the tool to its end and hands back its exit code. A result of -1 means it did not start or
// did not finish within 30 seconds, and errors is then left untouched.
int runMkfw(const QStringList &args, QString *errors = nullptr)
{
    QProcess mkfw;
    mkfw.start(qEnvironmentVariable("HALVORINE_TEST_BIN_DIR") + "/tools/mkfw/halvorine_mkfw", args);
    if (!mkfw.waitForFinished(30000))
        return -1;
    if (errors)
        *errors = QString::fromLocal8Bit(mkfw.readAllStandardError());
    return mkfw.exitCode();
}

} // namespace

TEST(MkfwCli, WritesImagesThatClassifyAsRequested)
{
    QTemporaryDir dir;
    const struct {
        QStringList args;
        const char *file;
        FirmwareClassification expected;
    } cases[] = {
        {{"halvorine", "--target", "GPM_ID", "--version", "2.10.7", "--size", "20000"}, "gpm.bin", {P::GPM_ID, "2.10.7"}},
        {{"halvorine", "--target", "29", "--version", "1.0.1.3", "--layout", "small", "--debug", "--gaps", "--crlf",
          "--lowercase", "--blank-lines", "--record-size", "64", "--addressing", "mixed", "--base", "0xF000", "--descending",
          "--blank-blocks", "2", "--split", "3"},
         "sled.hex", {P::TB50_BATTERY_SLED_ID, "1.0.1.3"}},
        {{"halvorine", "--target", "DISPLAY_ID", "--version", "3.0.0", "--layout", "display", "--size", "300000"},
         "display.hex", {P::DISPLAY_ID, "3.0.0"}},
        {{"basecam-mcu", "--version", "2.73.4.180"}, "mcu.hex", {P::BC_MCU_ID, "2.73.4.180"}},
        {{"basecam-can", "--version", "1.5"}, "can.BIN", {P::BC_PAN_MTR_DRV_ID, "1.5.0.0"}},
        {{"basecam-gps", "--version", "3.12", "--addressing", "segment", "--base", "0x0"}, "gps.hex", {P::BC_GNSS_HUB_ID, "3.12.0.0"}},
        {{"basecam-imu", "--version", "1.23.0.7"}, "imu.bin", {P::BC_GPS_IMU_SENSOR_ID, "1.23.0.7"}},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath(c.file);
        QString errors;
        // A failed run ends the test here, because the checks below read the written files again.
        ASSERT_EQ(runMkfw(c.args + QStringList{"-o", path}, &errors), 0) << errors.toStdString();
        EXPECT_EQ(classify(loadFirmwareFile(path)), c.expected) << c.file;
    }
    const QByteArray sled = loadFirmwareFile(dir.filePath("sled.hex"));
    EXPECT_EQ(validateImage(ImageLayout::small, sled, P::TB50_BATTERY_SLED_ID).isDebug, true);
    // Block 2 covers bytes 2 × 1024 = 2048 to 3071, and it must load as 0xFF although the hex file
    // leaves a gap there.
    EXPECT_EQ(sled.mid(2048, 1024), QByteArray(1024, char(0xFF)));
    // The blank block became a gap; the three pieces joined again where they touch.
    QFile text(dir.filePath("sled.hex"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const HexFile file = parseHexFile(QByteArrayView(text.readAll()));
    // Stops before the two segments are indexed if the count is wrong.
    ASSERT_EQ(file.segments.size(), 2u);
    EXPECT_EQ(file.segments[0].start, 0xF000u);
    // Offsets are taken from the 0xF000 base as signed numbers, so a segment below the base would
    // show as negative instead of wrapping. The gap may be narrower than the blank block, but it
    // must lie within 2048 to 3072 and not be empty.
    const qint64 gapStart = qint64(file.segments[0].end()) - 0xF000;
    const qint64 gapEnd = qint64(file.segments[1].start) - 0xF000;
    EXPECT_GE(gapStart, 2048);
    EXPECT_LE(gapEnd, 3072);
    EXPECT_GT(gapEnd, gapStart);
}

TEST(MkfwCli, RefusesWhatItCannotWrite)
{
    QTemporaryDir dir;
    // "--verison" is misspelled on purpose: an unknown option must be refused, not ignored. In the
    // last row the appended "-o" directly follows "--version", so no version text stands between
    // them.
    const QStringList bad[] = {
        {"halvorine", "--target", "GCU_ID", "--version", "8.0.0"},
        {"halvorine", "--target", "NO_SUCH_ID", "--version", "1.0.0"},
        {"halvorine", "--target", "GCU_ID", "--version", "1.0.0", "--size", "100"},
        {"basecam-mcu", "--version", "2.73.10.1"},
        {"halvorine", "--target", "GCU_ID", "--version", "1.0.0", "--addressing", "segment"},
        {"toaster", "--version", "1.0"},
        {"halvorine", "--target", "GCU_ID", "--version", "1.0.0", "--verison", "1.0.1"},
        {"halvorine", "--target", "GCU_ID", "--version", "1.0.0", "stray"},
        {"halvorine", "--target", "GCU_ID", "--version"},
    };
    for (const QStringList &args : bad) {
        QString errors;
        // Exit code 2 separates a refusal from success (0) and from a run that never finished (-1
        // from runMkfw).
        EXPECT_EQ(runMkfw(args + QStringList{"-o", dir.filePath("out.hex")}, &errors), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(errors.startsWith("halvorine_mkfw: ")) << errors.toStdString();
    }
}
