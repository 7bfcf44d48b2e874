/*
 * Pads an image where its layout asks for it, then cuts it into sectors of table-given or fixed
 * size.
 */
#include "firmware/sectorizer.h"

#include "firmware/firmware_errors.h"

namespace hv::firmware {

SectorizedImage sectorize(ImageLayout layout, const FirmwareImage &image)
{
    const ImageLayoutProperties &properties = layoutProperties(layout);
    QByteArray padded = image;
    // 100 bytes leave 4 over, so 12 are added to make 112. The append detaches the copy, and the
    // caller's image keeps its length.
    if (properties.padsTo16 && padded.size() % 16 != 0)
        padded.append(16 - padded.size() % 16, char(0xFF));

    SectorizedImage result;
    result.totalSize = padded.size();
    qsizetype offset = 0;
    for (size_t index = 0; offset < padded.size(); ++index) {
        qsizetype size = properties.sectorSize;
        if (!properties.sectorTable.empty()) {
            if (index >= properties.sectorTable.size())
                throw FirmwareImageError(QStringLiteral("Firmware of %1 bytes does not fit the sectors of %2")
                                             .arg(image.size())
                                             .arg(layoutText(layout)));
            size = properties.sectorTable[index];
        }
        // mid() stops at the end of the data, which makes the last sector short when the rest is
        // smaller than its size.
        result.sectors.push_back(padded.mid(offset, size));
        offset += size;
    }
    return result;
}

} // namespace hv::firmware
