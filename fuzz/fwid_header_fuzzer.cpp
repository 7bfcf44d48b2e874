// Header parsing, image validation and sectorizing under arbitrary bytes. The first byte picks
// an expected target; the rest is the image.
#include "firmware/firmware_errors.h"
#include "firmware/image_validation.h"
#include "firmware/sectorizer.h"
#include "services/logging_service.h"

#include <cstdlib>

using namespace hv::firmware;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    hv::services::LoggingService::instance().setKeepRecords(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // Any byte value is tried as the target; a one-byte input leaves an empty image.
    const auto target = hv::registry::projectIdFromNumber(data[0]);
    const QByteArray image(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        const FWIDHeader header = parseFwidHeader(QByteArrayView(image));
        // A release candidate's version text has four dotted parts, hence three dots; any other
        // has three parts and two dots.
        if (header.text().isEmpty() || header.versionString().count(QLatin1Char('.')) != (header.releaseCandidate ? 3 : 2))
            std::abort();
    } catch (const FirmwareImageError &) {
    }
    for (ImageLayout layout : {ImageLayout::main, ImageLayout::small, ImageLayout::display, ImageLayout::assets}) {
        for (bool withTarget : {false, true}) {
            try {
                const FWIDHeader header = validateImage(layout, image, withTarget ? std::optional(target) : std::nullopt);
                // flashEnd is the address of the last 4-byte word, so 0x1000 to 0x1FFC means 4096
                // bytes. The 64-bit arithmetic keeps an end below the start from wrapping.
                if (qint64(header.flashEnd) - qint64(header.flashStart) + 4 != image.size())
                    std::abort();
                // Reached only for an image that validation accepted.
                const SectorizedImage sectors = sectorize(layout, image);
                qint64 sum = 0;
                for (const QByteArray &sector : sectors.sectors)
                    sum += sector.size();
                // Sectorizing may add up to 15 bytes and never drops one: a 100-byte image may
                // total 100 to 115.
                if (sum != sectors.totalSize || sectors.totalSize < image.size() || sectors.totalSize - image.size() >= 16)
                    std::abort();
                // left() stops at the image's end, so padding in a short first sector is not
                // compared.
                if (!sectors.sectors.empty() && !sectors.sectors.front().startsWith(image.left(sectors.sectors.front().size())))
                    std::abort();
            } catch (const FirmwareImageError &) {
            }
        }
    }
    return 0;
}
