/*
 * Works out which module a firmware image is for, and its version, from the bytes alone. classify
 * passes the image to recognisers that return a project id and version or nothing: one tries the
 * Halvorine layouts through validateImage, one looks up the image's SHA-256 among known digests,
 * and the others check marker values at fixed offsets. The search goes on after a match and a
 * second one is an error, so a new recogniser must not accept images that another already takes.
 */
#include "firmware/firmware_classifier.h"

#include "firmware/image_validation.h"
#include "services/error.h"
#include "services/logger_names.h"

#include <QtEndian>
#include <openssl/evp.h>

namespace hv::firmware {

using hv::registry::HalvorineProjectIds;

namespace {

const services::Logger &log() { return services::logger(services::LoggerName::firmwareClassifier); }

// Reads a little-endian T at a byte offset, whatever the host's byte order or the address's
// alignment. It does not check the length, so callers compare the image size with kMinSize first.
template<typename T>
T le(const FirmwareImage &image, qsizetype offset)
{
    return qFromLittleEndian<T>(image.constData() + offset);
}

// Gives 64 lower-case hex characters, the form the known digests must have to compare equal.
QByteArray sha256Hex(const FirmwareImage &image)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(image.constData(), size_t(image.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        throw hv::Error(QStringLiteral("SHA-256 digest failed"));
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

QString hundredsVersion(quint32 v)
{
    return QStringLiteral("%1.%2.0.0").arg(v / 100).arg(v % 100);
}

// Where each kind of Basecam image keeps its marker values and version, in bytes from the image's
// start; an image shorter than minSize is never read further.
namespace basecam_mcu {
// Each kMinSize must reach past the last field read: here the marker at 262059, in the CAN driver
// layout a u32 at 408 to 411, hence 412. The four namespaces repeat the same names, so a
// recogniser brings in only its own.
constexpr qsizetype kMinSize = 262080;
constexpr qsizetype kVersionAt = 262056; // u16, v: "{v/1000}.{v%1000/10}.{v%10}.{build}"
constexpr qsizetype kBuildAt = 262058;   // u8
constexpr qsizetype kMarkerAt = 262059;  // u8
constexpr quint8 kMarker = 8;
} // namespace basecam_mcu

namespace basecam_can_driver {
constexpr qsizetype kMinSize = 412;
constexpr qsizetype kVersionAt = 404;    // u16, hundreds
constexpr qsizetype kMarkerAt = 406;     // u16
constexpr quint16 kMarker = 100;
constexpr qsizetype kFlashStartAt = 408; // u32, an address in the processor's flash
constexpr quint32 kFlashBase = 0x08000000;
} // namespace basecam_can_driver

namespace basecam_gps {
constexpr qsizetype kMinSize = 414;
constexpr qsizetype kMagicAt = 396; // u32
constexpr quint32 kMagic = 0x56E3FC93;
constexpr qsizetype kMarkerAt = 408; // two u8 markers
constexpr quint8 kMarker[] = {1, 10};
constexpr qsizetype kVersionAt = 412; // u16, hundreds
} // namespace basecam_gps

namespace basecam_imu {
constexpr qsizetype kMinSize = 536;
constexpr qsizetype kMagicAt = 512; // u32
constexpr quint32 kMagic = 0x45D1EB82;
constexpr qsizetype kVersionAt = 520; // u32, hundreds
constexpr qsizetype kBuildAt = 524;   // u32
} // namespace basecam_imu

} // namespace

std::optional<FirmwareClassification> FirmwareClassifier::classify(const FirmwareImage &image) const
{
    using Recogniser = std::optional<FirmwareClassification> (FirmwareClassifier::*)(const FirmwareImage &) const;
    static constexpr Recogniser kRecognisers[] = {
        &FirmwareClassifier::halvorine,        &FirmwareClassifier::basecamMcu,
        &FirmwareClassifier::legacyBasecamMcu, &FirmwareClassifier::basecamCanDriver,
        &FirmwareClassifier::basecamGps,       &FirmwareClassifier::basecamImu,
    };
    std::optional<FirmwareClassification> found;
    // The loop goes on after a match to find an ambiguous image. Two matches throw even when both
    // name the same project and version, as the results are not compared.
    for (Recogniser recogniser : kRecognisers) {
        std::optional<FirmwareClassification> match = (this->*recogniser)(image);
        if (!match)
            continue;
        log().fine(QStringLiteral("Firmware classified as projectId=%1, version=%2")
                       .arg(hv::registry::projectIdText(match->projectId), match->version));
        if (found)
            throw hv::Error(QStringLiteral("Multiple firmware classifications matched the provided data."));
        found = std::move(match);
    }
    return found;
}

std::optional<FirmwareClassification> FirmwareClassifier::halvorine(const FirmwareImage &image) const
{
    // The first layout that validates wins and the later ones are not tried. validateImage reports
    // a mismatch by throwing, so an exception here, also from reading the id or version, means
    // going on to the next layout.
    for (ImageLayout layout : {ImageLayout::main, ImageLayout::small, ImageLayout::display, ImageLayout::assets}) {
        const QString name = layoutText(layout);
        log().fine(QStringLiteral("Trying to validate firmware for chip family: %1").arg(name));
        try {
            const FWIDHeader header = validateImage(layout, image);
            log().fine(QStringLiteral("Firmware validated for chip family: %1").arg(name));
            return FirmwareClassification{hv::registry::projectIdFromNumber(header.target), header.versionString()};
        } catch (const std::exception &e) {
            log().finer(QStringLiteral("Firmware validation failed for chip family: %1 with error: %2")
                            .arg(name, hv::services::errorTextForm(e)));
        }
    }
    return std::nullopt;
}

std::optional<FirmwareClassification> FirmwareClassifier::basecamMcu(const FirmwareImage &image) const
{
    log().fine(QStringLiteral("Attempting Basecam MCU firmware classification"));
    using namespace basecam_mcu;
    if (image.size() < kMinSize || quint8(image[kMarkerAt]) != kMarker)
        return std::nullopt;
    const quint16 v = le<quint16>(image, kVersionAt);
    const quint8 b = quint8(image[kBuildAt]);
    return FirmwareClassification{HalvorineProjectIds::BC_MCU_ID,
                                  QStringLiteral("%1.%2.%3.%4").arg(v / 1000).arg((v % 1000) / 10).arg(v % 10).arg(b)};
}

std::optional<FirmwareClassification> FirmwareClassifier::legacyBasecamMcu(const FirmwareImage &image) const
{
    log().fine(QStringLiteral("Attempting legacy Basecam MCU firmware classification"));
    // The whole image is hashed, so a single changed byte means no match; the version comes from
    // the list, not from the image.
    const QByteArray digest = sha256Hex(image);
    for (const auto &[known, version] : m_legacyDigests)
        if (known == digest)
            return FirmwareClassification{HalvorineProjectIds::BC_MCU_ID, version};
    return std::nullopt;
}

std::optional<FirmwareClassification> FirmwareClassifier::basecamCanDriver(const FirmwareImage &image) const
{
    log().fine(QStringLiteral("Attempting Basecam CAN driver firmware classification"));
    using namespace basecam_can_driver;
    // The flash address has a lower limit only, so any value from 0x08000000 up passes; the marker
    // must match exactly.
    if (image.size() < kMinSize || le<quint32>(image, kFlashStartAt) < kFlashBase || le<quint16>(image, kMarkerAt) != kMarker)
        return std::nullopt;
    return FirmwareClassification{HalvorineProjectIds::BC_PAN_MTR_DRV_ID, hundredsVersion(le<quint16>(image, kVersionAt))};
}

std::optional<FirmwareClassification> FirmwareClassifier::basecamGps(const FirmwareImage &image) const
{
    log().fine(QStringLiteral("Attempting Basecam GPS firmware classification"));
    using namespace basecam_gps;
    if (image.size() < kMinSize || le<quint32>(image, kMagicAt) != kMagic || quint8(image[kMarkerAt]) != kMarker[0]
        || quint8(image[kMarkerAt + 1]) != kMarker[1])
        return std::nullopt;
    return FirmwareClassification{HalvorineProjectIds::BC_GNSS_HUB_ID, hundredsVersion(le<quint16>(image, kVersionAt))};
}

std::optional<FirmwareClassification> FirmwareClassifier::basecamImu(const FirmwareImage &image) const
{
    log().fine(QStringLiteral("Attempting Basecam IMU firmware classification"));
    using namespace basecam_imu;
    if (image.size() < kMinSize || le<quint32>(image, kMagicAt) != kMagic)
        return std::nullopt;
    const quint32 v = le<quint32>(image, kVersionAt);
    const quint32 b = le<quint32>(image, kBuildAt);
    return FirmwareClassification{HalvorineProjectIds::BC_GPS_IMU_SENSOR_ID,
                                  QStringLiteral("%1.%2.0.%3").arg(v / 100).arg(v % 100).arg(b)};
}

std::optional<FirmwareClassification> classify(const FirmwareImage &image)
{
    // Built on the first call and shared by later ones; classify is const, so calls do not change
    // it.
    static const FirmwareClassifier classifier;
    return classifier.classify(image);
}

} // namespace hv::firmware
