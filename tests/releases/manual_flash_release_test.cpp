// ManualUpdator::flashRelease against a real HTTPS server: the verified download reaches the
// flasher byte for byte, and download and format failures come back as the dialog's messages
// without a flasher ever being made.
#include "support/release_test_support.h"

#include "flashing/manual_updator.h"
#include "mkfw/firmware_image_builder.h"
#include "mkfw/intel_hex_writer.h"

namespace hv::releases {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProduct;
using registry::HalvorineProjectIds;
using testing::runAsync;

// Takes whatever image it is given and finishes at once; the test reads what it got.
class RecordingFlasher : public flashing::Flasher {
public:
    // The sink is borrowed. It points at a member of the fixture, which outlives the flasher that
    // flashRelease makes and drops.
    explicit RecordingFlasher(QByteArray *sink) : m_sink(sink) {}
    QCoro::Task<> flash(firmware::FirmwareImage image, registry::HalvorineProjectIds) override
    {
        *m_sink = image;
        // The co_return is what makes this body a coroutine, so a Task comes back although nothing
        // is awaited.
        co_return;
    }
    void cancel() override {}

private:
    QByteArray *m_sink;
};

class ManualFlashRelease : public testing::ReleaseServerFixture {
protected:
    // Runs one flash to its end and hands back the result. The factory notes the port before it
    // builds a flasher, so an empty ports list proves that no flasher was asked for. The id is
    // passed apart from the entry, which lets a case pair a good entry with an unusable target.
    flashing::ManualFlashResult flashRelease(const ManifestEntry &entry, const QString &package,
                                             HalvorineProjectIds id = HalvorineProjectIds::GCU_ID)
    {
        flashing::FlasherFactory factory = [this](const QString &port) {
            ports << port;
            return std::make_unique<RecordingFlasher>(&flashed);
        };
        auto repo = std::make_shared<S3ReleaseRepository>(httpsRoot(), cacheRoot());
        return runAsync(updator.flashRelease(factory, entry, package, HalvorineProduct::voranLtGimbal,
                                             QStringLiteral("COM7"), id, repo), 60s);
    }
    // Project and version stay fixed, so a case varies just the file name and the hash the
    // download is checked against.
    ManifestEntry entryFor(const QString &fileName, const QString &hash) const
    {
        return ManifestEntry{HalvorineProjectIds::GCU_ID, QStringLiteral("2.0.0"), fileName, hash};
    }

    flashing::ManualUpdator updator;
    // Holds the last image flashed, since each flash overwrites it.
    QByteArray flashed;
    // Grows by one for each flasher made and is not cleared between calls within a test.
    QStringList ports;
};

TEST_F(ManualFlashRelease, FlashesTheVerifiedDownloadOfBinAndHexFiles)
{
    mkfw::HalvorineImageSpec spec;
    spec.target = 2;
    spec.size = 20000;
    const QByteArray image = mkfw::buildHalvorineImage(spec);
    // The same image is served twice, as raw binary and as Intel HEX based at 0x08000000. The
    // upper-case suffix shows that the format is recognised whatever the case of the extension.
    for (const auto &[name, bytes] : {std::pair{QStringLiteral("gcu.bin"), image},
                                      std::pair{QStringLiteral("gcu.HEX"), mkfw::imageToIntelHex(image, 0x08000000)}}) {
        // Without this the second pass could succeed on bytes left by the first.
        flashed.clear();
        // The hash covers the file as served, so for the HEX file it is that of the text, not of
        // the decoded image.
        const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 2, QStringLiteral("2.0.0"), name, bytes);
        const flashing::ManualFlashResult r = flashRelease(entryFor(name, hash), QStringLiteral("pkg"));
        EXPECT_TRUE(r.success) << r.message.toStdString();
        // Compared with image rather than bytes: HEX must reach the flasher already decoded.
        EXPECT_EQ(flashed, image) << name.toStdString();
    }
    EXPECT_EQ(ports, QStringList({"COM7", "COM7"}));
}

TEST_F(ManualFlashRelease, FailuresComeBackAsMessagesWithoutAFlasher)
{
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 2, QStringLiteral("2.0.0"),
                                            QStringLiteral("gcu.bin"), "firmware bytes");
    // The zip carries its own correct hash, so it passes the download check and fails on its
    // format alone.
    const QString zipHash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 28, QStringLiteral("2.0.0"),
                                               QStringLiteral("gcu.zip"), "zip bytes");
    const QString downloadFailed =
        QStringLiteral("Failed to download firmware. Please check your internet connection and try again.");
    // The download failures share one message for the user, whatever went wrong underneath; the
    // bad target and the bad format each get their own.
    const struct {
        ManifestEntry entry;
        QString package;
        HalvorineProjectIds id;
        QString message;
    } cases[] = {
        {entryFor("gcu.bin", hash), "pkg", HalvorineProjectIds::INVALID_PROJECT,
         "No target registration for HalvorineProjectIds.INVALID_PROJECT"},
        {entryFor("gcu.bin", QString(64, QLatin1Char('0'))), "pkg", HalvorineProjectIds::GCU_ID, downloadFailed},
        {entryFor("absent.bin", hash), "pkg", HalvorineProjectIds::GCU_ID, downloadFailed},
        {entryFor("../pkg/gcu.bin", hash), "pkg", HalvorineProjectIds::GCU_ID, downloadFailed},
        {entryFor("gcu.bin", hash), "..", HalvorineProjectIds::GCU_ID, downloadFailed},
        {entryFor("gcu.zip", zipHash), "pkg", HalvorineProjectIds::GCU_ID, "Unsupported firmware file format: gcu.zip"},
    };
    for (const auto &c : cases) {
        const flashing::ManualFlashResult r = flashRelease(c.entry, c.package, c.id);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, c.message) << c.entry.fileName.toStdString();
    }
    // Checked once after the loop, as ports gathers over all the cases.
    EXPECT_TRUE(ports.isEmpty());
    // The log tells apart what the shared message hides. Exactly one line is expected because a
    // single case gets a whole file with the wrong hash; %1 is the entry's hash and %2 that of the
    // published file.
    EXPECT_EQ(logLines().count(QStringLiteral("[900] ManualUpdator: Failed to download firmware: ReleaseFormatError: "
                                              "Downloaded file hash mismatch for gcu.bin: expected=%1 actual=%2")
                                   .arg(QString(64, QLatin1Char('0')), hash)),
              1)
        << logLines().join('\n').toStdString();
}

} // namespace
} // namespace hv::releases
