/*
 * Pins down how firmware images are mapped to a project id and version string, and when that
 * mapping must come back empty or throw. Images are synthesised by the builder functions, or made
 * from filler with a marker stamped in, then passed to classify() or to a FirmwareClassifier
 * holding its own digest table. Results are compared as whole id and version pairs, as error text,
 * or as the exact sequence of log lines. Wording and order of the messages are therefore part of
 * what is tested.
 */
#include "firmware/firmware_classifier.h"
#include "mkfw/firmware_image_builder.h"
#include "services/error.h"
#include "services/logging_service.h"
#include "support/log_capture.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace hv::firmware;
using namespace hv::mkfw;
using P = hv::registry::HalvorineProjectIds;

namespace {

QByteArray halvorine(int target, ImageLayout layout, std::optional<quint16> rc = {}, qint64 size = 4096)
{
    HalvorineImageSpec spec;
    spec.target = target;
    spec.major = 1;
    spec.minor = 2;
    spec.patch = 3;
    spec.releaseCandidate = rc;
    spec.layout = layout;
    spec.size = size;
    return buildHalvorineImage(spec);
}

// Returns a marker text when nothing is thrown, so a missing error shows up as a readable string
// mismatch. Exceptions other than hv::Error pass through and fail the test.
QString ambiguity(const std::function<void()> &call)
{
    try {
        call();
    } catch (const hv::Error &e) {
        return e.text();
    }
    return QStringLiteral("no error");
}

const QString kAmbiguous = QStringLiteral("Multiple firmware classifications matched the provided data.");

} // namespace

TEST(FirmwareClassifier, RecognisesEveryKindByItsMarkers)
{
    QByteArray mcuShort = buildBasecamMcuImage(2734, 180, kBasecamMcuMinimumSize);
    mcuShort.chop(1);
    const struct {
        const char *name;
        QByteArray image;
        std::optional<FirmwareClassification> expected;
    } cases[] = {
        {"main layout", halvorine(2, ImageLayout::main), FirmwareClassification{P::GCU_ID, "1.2.3"}},
        {"small layout with release candidate", halvorine(28, ImageLayout::small, 4),
         FirmwareClassification{P::VRNECO_SERIAL_ADAPTER_ID, "1.2.3.4"}},
        {"display layout", halvorine(3, ImageLayout::display, 0), FirmwareClassification{P::SPINE_ID, "1.2.3.0"}},
        {"assets layout", halvorine(9, ImageLayout::assets), FirmwareClassification{P::DISPLAY_ASSETS_ID, "1.2.3"}},
        {"unknown target number", halvorine(30, ImageLayout::main), FirmwareClassification{P::INVALID_PROJECT, "1.2.3"}},
        {"main controller at its shortest", buildBasecamMcuImage(2734, 180, kBasecamMcuMinimumSize),
         FirmwareClassification{P::BC_MCU_ID, "2.73.4.180"}},
        {"main controller one byte short", mcuShort, std::nullopt},
        {"CAN driver", buildBasecamCanDriverImage(105), FirmwareClassification{P::BC_PAN_MTR_DRV_ID, "1.5.0.0"}},
        {"CAN driver at its shortest", buildBasecamCanDriverImage(1234, 412), FirmwareClassification{P::BC_PAN_MTR_DRV_ID, "12.34.0.0"}},
        {"GPS receiver", buildBasecamGpsImage(312), FirmwareClassification{P::BC_GNSS_HUB_ID, "3.12.0.0"}},
        {"GPS receiver one byte short", buildBasecamGpsImage(312, 414).left(413), std::nullopt},
        {"IMU sensor", buildBasecamImuImage(123, 7), FirmwareClassification{P::BC_GPS_IMU_SENSOR_ID, "1.23.0.7"}},
        {"IMU sensor one byte short", buildBasecamImuImage(123, 7, 536).left(535), std::nullopt},
        {"filler", fillerImage(300000, 3), std::nullopt},
        {"nothing", QByteArray(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(classify(c.image), c.expected) << c.name;
}

TEST(FirmwareClassifier, CanDriverNeedsAFlashAddress)
{
    // The first two values sit on either side of the lower bound, 0x08000000, which is itself
    // accepted. The last is the largest 32-bit value, showing that no upper limit applies.
    for (const auto &[base, recognised] : {std::pair{0x07FFFFFFu, false}, {0x08000000u, true}, {0xFFFFFFFFu, true}}) {
        // Built anew on each pass so that a marker stamped earlier can't affect the next result.
        QByteArray image = fillerImage(1024, 9);
        stampBasecamCanDriverMarker(image, 250, base);
        EXPECT_EQ(classify(image).has_value(), recognised) << std::hex << base;
    }
}

TEST(FirmwareClassifier, MoreThanOneMatchIsAnError)
{
    // One buffer satisfies two recognisers, so classification can't simply stop at the first hit.
    QByteArray both = halvorine(2, ImageLayout::main);
    stampBasecamGpsMarker(both, 101);
    EXPECT_EQ(ambiguity([&] { classify(both); }), kAmbiguous);

    // A main controller release known by digest that also carries the version marker.
    const QByteArray mcu = buildBasecamMcuImage(2734, 180);
    const QByteArray digest = QCryptographicHash::hash(mcu, QCryptographicHash::Sha256).toHex();
    // Both routes lead to the same project and version, yet agreement doesn't resolve the clash:
    // two matches are an error regardless.
    const FirmwareClassifier withDigest({{digest, "2.73.4.180"}});
    EXPECT_EQ(ambiguity([&] { withDigest.classify(mcu); }), kAmbiguous);

    // Filler carries no marker, leaving the digest as the sole route to a match. The "00" entry
    // comes first to prove that lookup continues past a non-matching row.
    QByteArray legacy = fillerImage(200000, 4);
    const FirmwareClassifier knowsLegacy({{"00", "0.0"}, {QCryptographicHash::hash(legacy, QCryptographicHash::Sha256).toHex(), "2.73.5.63"}});
    EXPECT_EQ(knowsLegacy.classify(legacy), (FirmwareClassification{P::BC_MCU_ID, "2.73.5.63"}));
}

TEST(FirmwareClassifier, LegacyTableHoldsWellFormedDistinctDigests)
{
    const DigestTable &table = legacyBasecamMcuDigests();
    EXPECT_EQ(table.size(), 25u);
    // A set drops repeats, so its final size equals the table size only if the digests are
    // distinct.
    QSet<QByteArray> seen;
    // Lower case is required because toHex() produces lower-case digits.
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    const QRegularExpression version(QStringLiteral("^2\\.7[34]\\.\\d\\.\\d+$"));
    for (const auto &[digest, v] : table) {
        EXPECT_TRUE(hex.match(QString::fromLatin1(digest)).hasMatch()) << digest.toStdString();
        EXPECT_TRUE(version.match(v).hasMatch()) << v.toStdString();
        seen.insert(digest);
    }
    EXPECT_EQ(seen.size(), 25);
}

TEST(FirmwareClassifier, AttemptsEveryRecogniserAndLogsEachStep)
{
    hv::testing::LogCapture capture;
    const auto lines = [&] { return capture.messages(QStringLiteral("FirmwareClassifier")); };
    // At 700 bytes the image is long enough for a signature read at offset 504, so the main layout
    // fails on content, not on size. The expected text rebuilds the same image to get those four
    // bytes, which relies on the builder giving identical output for identical arguments. Once the
    // small layout validates, display and assets are skipped, but the Basecam recognisers still
    // run.
    classify(halvorine(2, ImageLayout::small, {}, 700));
    EXPECT_EQ(lines(),
              (QStringList{
                  "FINE Trying to validate firmware for chip family: ImageLayout.main",
                  "FINER Firmware validation failed for chip family: ImageLayout.main with error: Exception: Invalid Header Signature: 0x" +
                      QString::number(qFromLittleEndian<quint32>(halvorine(2, ImageLayout::small, {}, 700).constData() + 504), 16) +
                      " != 0x444c4944",
                  "FINE Trying to validate firmware for chip family: ImageLayout.small",
                  "FINE Firmware validated for chip family: ImageLayout.small",
                  "FINE Firmware classified as projectId=HalvorineProjectIds.GCU_ID, version=1.2.3",
                  "FINE Attempting Basecam MCU firmware classification",
                  "FINE Attempting legacy Basecam MCU firmware classification",
                  "FINE Attempting Basecam CAN driver firmware classification",
                  "FINE Attempting Basecam GPS firmware classification",
                  "FINE Attempting Basecam IMU firmware classification",
              }));

    capture.restart();
    classify(QByteArray(100, 0));
    // Four layouts log an attempt and a failure each, making 8 lines, and the five Basecam
    // attempts bring it to 13.
    EXPECT_EQ(lines().size(), 13);
    EXPECT_EQ(lines().value(1), "FINER Firmware validation failed for chip family: ImageLayout.main with error: "
                                  "Exception: File too small to contain header at offset 504");
    // Index 7 is the fourth layout's failure. Its header fits within 100 bytes, so the zeros are
    // read as signature 0x0 instead of being rejected for size. value() yields an empty string
    // when the index is out of range, so a shorter log fails the comparison without crashing.
    EXPECT_EQ(lines().value(7), "FINER Firmware validation failed for chip family: ImageLayout.assets with error: "
                                  "Exception: Invalid Header Signature: 0x0 != 0x444c4944");
}
