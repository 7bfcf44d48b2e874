/*
 * Checks a firmware image against its layout and against the header embedded in it. The size
 * checks come first because the header can only be cut out of an image long enough to hold it; the
 * header's own fields are judged after that. The first failure ends the run with an exception.
 */
#include "firmware/image_validation.h"

#include "firmware/firmware_errors.h"
#include "services/logger_names.h"

namespace hv::firmware {

FWIDHeader validateImage(ImageLayout layout, const FirmwareImage &image,
                         std::optional<hv::registry::HalvorineProjectIds> expectedTarget)
{
    const ImageLayoutProperties &properties = layoutProperties(layout);
    const qint64 length = image.size();
    if (length > properties.maximumSize)
        throw FirmwareImageError(
            QStringLiteral("Firmware size (%1 bytes) exceeds maximum allowed size (%2 bytes) for this architecture.")
                .arg(length)
                .arg(properties.maximumSize));
    // sliced() below needs the whole header to lie inside the image.
    if (length < properties.headerOffset + FWIDHeader::kSize)
        throw FirmwareImageError(
            QStringLiteral("File too small to contain header at offset %1").arg(properties.headerOffset));

    FWIDHeader header;
    try {
        header = parseFwidHeader(QByteArrayView(image).sliced(properties.headerOffset, FWIDHeader::kSize));
    } catch (const hv::Error &) {
        // Handled ahead of std::exception so the project's own errors keep their type and text;
        // other standard exceptions are wrapped.
        throw;
    } catch (const std::exception &e) {
        throw FirmwareImageError(QStringLiteral("Invalid Header data: %1").arg(QString::fromUtf8(e.what())));
    }
    hv::services::logger(hv::services::LoggerName::halvorineFlasher).fine(QStringLiteral("Parsed FWIDHeader: ") + header.text());

    if (header.dlHdrLen < FWIDHeader::kSize)
        throw FirmwareImageError(QStringLiteral("Invalid Header size: %1").arg(header.dlHdrLen));
    if (header.blockPointNo != 1)
        throw FirmwareImageError(QStringLiteral("Invalid block point number: %1").arg(header.blockPointNo));
    if (expectedTarget && header.target != hv::registry::projectIdNumber(*expectedTarget))
        throw FirmwareImageError(QStringLiteral("Header target (%1) does not match expected target (%2)")
                                     .arg(header.target)
                                     .arg(hv::registry::projectIdText(*expectedTarget)));
    // The + 4 counts the word that flashEnd points at: 0x1000 to 0x1FFC gives 0xFFC + 4 = 4096
    // bytes. Widening before the subtraction keeps an end below the start from wrapping to a huge
    // size.
    const qint64 expected = qint64(header.flashEnd) - qint64(header.flashStart) + 4;
    if (length != expected)
        throw FirmwareImageError(
            QStringLiteral("FW file size of %1 does not match expected size of %2 (from header)").arg(length).arg(expected));
    return header;
}

} // namespace hv::firmware
