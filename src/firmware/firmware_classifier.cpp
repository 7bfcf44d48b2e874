#include "firmware/firmware_classifier.h"

#include "firmware/image_validation.h"
#include "services/error.h"
#include "services/logger.h"

#include <QtEndian>
#include <openssl/evp.h>

namespace hv::firmware {

using hv::registry::HalvorineProjectIds;

namespace {

const hv::services::Logger &log()
{
    static const hv::services::Logger logger(QStringLiteral("FirmwareClassifier"));
    return logger;
}

template<typename T>
T le(const FirmwareImage &image, qsizetype offset)
{
    return qFromLittleEndian<T>(image.constData() + offset);
}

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
    for (ImageLayout layout : {ImageLayout::main, ImageLayout::small, ImageLayout::display, ImageLayout::assets}) {
        const QString name = layoutText(layout);
        log().fine(QStringLiteral("Trying to validate firmware for chip family: %1").arg(name));
        try {
            const FWIDHeader header = validateImage(layout, image);
            log().fine(QStringLiteral("Firmware validated for chip family: %1").arg(name));
            return FirmwareClassification{hv::registry::projectIdFromNumber(header.target), header.versionString()};
        } catch (const std::exception &e) {
            log().finer(QStringLiteral("Firmware validation failed for chip family: %1 with error: %2")
                            .arg(name, hv::services::errorText(e)));
        }
    }
    return std::nullopt;
}

std::optional<FirmwareClassification> FirmwareClassifier::basecamMcu(const FirmwareImage &image) const
{
    log().fine(QStringLiteral("Attempting Basecam MCU firmware classification"));
    if (image.size() < 262080 || quint8(image[262059]) != 8)
        return std::nullopt;
    const quint16 v = le<quint16>(image, 262056);
    const quint8 b = quint8(image[262058]);
    return FirmwareClassification{HalvorineProjectIds::BC_MCU_ID,
                                  QStringLiteral("%1.%2.%3.%4").arg(v / 1000).arg((v % 1000) / 10).arg(v % 10).arg(b)};
}

std::optional<FirmwareClassification> FirmwareClassifier::legacyBasecamMcu(const FirmwareImage &image) const
{
    log().fine(QStringLiteral("Attempting legacy Basecam MCU firmware classification"));
    const QByteArray digest = sha256Hex(image);
    for (const auto &[known, version] : m_legacyDigests)
        if (known == digest)
            return FirmwareClassification{HalvorineProjectIds::BC_MCU_ID, version};
    return std::nullopt;
}

std::optional<FirmwareClassification> FirmwareClassifier::basecamCanDriver(const FirmwareImage &image) const
{
    log().fine(QStringLiteral("Attempting Basecam CAN driver firmware classification"));
    if (image.size() < 412 || le<quint32>(image, 408) < 0x08000000 || le<quint16>(image, 406) != 100)
        return std::nullopt;
    return FirmwareClassification{HalvorineProjectIds::BC_PAN_MTR_DRV_ID, hundredsVersion(le<quint16>(image, 404))};
}

std::optional<FirmwareClassification> FirmwareClassifier::basecamGps(const FirmwareImage &image) const
{
    log().fine(QStringLiteral("Attempting Basecam GPS firmware classification"));
    if (image.size() < 414 || le<quint32>(image, 396) != 0x56E3FC93 || quint8(image[408]) != 1
        || quint8(image[409]) != 10)
        return std::nullopt;
    return FirmwareClassification{HalvorineProjectIds::BC_GNSS_HUB_ID, hundredsVersion(le<quint16>(image, 412))};
}

std::optional<FirmwareClassification> FirmwareClassifier::basecamImu(const FirmwareImage &image) const
{
    log().fine(QStringLiteral("Attempting Basecam IMU firmware classification"));
    if (image.size() < 536 || le<quint32>(image, 512) != 0x45D1EB82)
        return std::nullopt;
    const quint32 v = le<quint32>(image, 520);
    const quint32 b = le<quint32>(image, 524);
    return FirmwareClassification{HalvorineProjectIds::BC_GPS_IMU_SENSOR_ID,
                                  QStringLiteral("%1.%2.0.%3").arg(v / 100).arg(v % 100).arg(b)};
}

std::optional<FirmwareClassification> classify(const FirmwareImage &image)
{
    static const FirmwareClassifier classifier;
    return classifier.classify(image);
}

} // namespace hv::firmware
