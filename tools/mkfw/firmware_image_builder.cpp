/*
 * Builds synthetic firmware images in memory: reproducible filler bytes first, then the header or
 * marker of one image kind written over them at fixed offsets. The order matters, because the
 * filler step breaks up byte patterns that look like a marker and would damage a real one. Bad
 * arguments are reported by throwing std::invalid_argument. The stamp functions also work alone on
 * an existing image and change only their own fields.
 */
#include "mkfw/firmware_image_builder.h"

#include "firmware/image_layout_properties.h"

#include <QtEndian>
#include <algorithm>
#include <stdexcept>
#include <string>

namespace hv::mkfw {

namespace {

// Writes without a bounds check, so callers check the image size first. Naming T at the call fixes
// the field width; the offset needn't be aligned, as with the 16-bit field at 17.
template<typename T>
void put(FirmwareImage &image, qsizetype offset, T value)
{
    qToLittleEndian<T>(value, image.data() + offset);
}

template<typename T>
T get(const FirmwareImage &image, qsizetype offset)
{
    return qFromLittleEndian<T>(image.constData() + offset);
}

void require(bool condition, const std::string &message)
{
    if (!condition)
        throw std::invalid_argument(message);
}

} // namespace

// The same size and seed give the same bytes each time, which comes from a xorshift generator.
FirmwareImage fillerImage(qint64 size, quint32 seed)
{
    FirmwareImage image(qsizetype(size), Qt::Uninitialized);
    // Xorshift never leaves zero, so a zero seed would fill the image with zeros.
    quint32 state = seed ? seed : 0x9E3779B9u;
    char *data = image.data();
    qsizetype i = 0;
    for (; i + 4 <= image.size(); i += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        qToLittleEndian<quint32>(state, data + i);
    }
    // The last one to three bytes reuse the current state, lowest byte first; for size 6, bytes 4
    // and 5 repeat bytes 0 and 1.
    for (; i < image.size(); ++i)
        data[i] = char(state >> (8 * (i % 4)));

    // Random bytes would now and then spell a marker; break every one that appears.
    for (qsizetype offset : {0, 504, 600, 620})
        if (size >= offset + 4 && get<quint32>(image, offset) == 0x444C4944)
            image[offset] = char(image[offset] ^ 1);
    // Each size test is the field's offset plus its width, here 406 + 2. Flipping the lowest bit
    // turns 100 into 101, so the value no longer matches what the CAN driver stamp writes.
    if (size >= 408 && get<quint16>(image, 406) == 100)
        image[406] = char(image[406] ^ 1);
    if (size >= 400 && get<quint32>(image, 396) == 0x56E3FC93)
        image[396] = char(image[396] ^ 1);
    if (size >= 516 && get<quint32>(image, 512) == 0x45D1EB82)
        image[512] = char(image[512] ^ 1);
    if (size >= 262060 && quint8(image[262059]) == 8)
        image[262059] = char(9);
    return image;
}

void writeFwidHeader(FirmwareImage &image, qsizetype offset, const HalvorineImageSpec &spec, qint64 imageSize)
{
    require(spec.major >= 0 && spec.major <= 7, "major version must be 0-7");
    require(spec.minor >= 0 && spec.minor <= 255, "minor version must be 0-255");
    require(spec.patch >= 0 && spec.patch <= 31, "patch version must be 0-31");
    require(spec.target >= 0 && spec.target <= 255, "target must be 0-255");
    require(offset >= 0 && offset + 32 <= image.size(), "image too small for the header");
    put<quint32>(image, offset + 0, 0x444C4944);
    put<quint16>(image, offset + 4, 1);
    put<quint16>(image, offset + 6, 32);
    put<quint16>(image, offset + 8, 1);
    // Tests whether a candidate number is present, not its value, so candidate 0 still sets the
    // flag.
    put<quint16>(image, offset + 10, spec.releaseCandidate ? 1 : 0);
    put<quint32>(image, offset + 12, 0x5A17C0DEu ^ spec.seed);
    put<quint8>(image, offset + 16, 1);
    put<quint16>(image, offset + 17, spec.releaseCandidate.value_or(0));
    put<quint8>(image, offset + 19, spec.debug ? 1 : 0);
    put<quint8>(image, offset + 20, 1);
    put<quint8>(image, offset + 21, quint8(spec.target));
    // Three bits of major, eight of minor and five of patch, hence the limits checked above.
    // Version 2.5.3 gives 0x4000 + 0xA0 + 3 = 0x40A3.
    put<quint16>(image, offset + 22, quint16((spec.major << 13) | (spec.minor << 5) | spec.patch));
    put<quint32>(image, offset + 24, spec.flashStart);
    // Address of the image's last 32-bit word: 4096 bytes at 0x08000000 give 0x08000FFC. The cast
    // would cut a larger sum, which buildHalvorineImage() rules out beforehand.
    put<quint32>(image, offset + 28, quint32(quint64(spec.flashStart) + quint64(imageSize) - 4));
}

FirmwareImage buildHalvorineImage(const HalvorineImageSpec &spec)
{
    const int offset = hv::firmware::layoutProperties(spec.layout).headerOffset;
    // Zero or a negative size selects the default: 4096 bytes, or more if the header ends later.
    const qint64 size = spec.size > 0 ? spec.size : std::max<qint64>(4096, offset + 32);
    require(size >= offset + 32, "image too small for the header of its layout");
    require(quint64(spec.flashStart) + quint64(size) - 4 < (quint64(1) << 32), "flash range beyond 4 GiB");
    FirmwareImage image = fillerImage(size, spec.seed);
    writeFwidHeader(image, offset, spec, size);
    return image;
}

// Fills every given block with 0xFF, like erased flash. Counting starts at `every`, so block 0 is
// never blanked, even with a spacing of 1.
void blankBlocks(FirmwareImage &image, int every, qsizetype blockSize)
{
    require(every >= 1 && blockSize >= 1, "blank block spacing must be positive");
    for (qsizetype block = every; block * blockSize < image.size(); block += every) {
        const qsizetype start = block * blockSize;
        // Skips a block that touches bytes 262056 to 262059, where the main controller marker
        // sits. With 1024-byte blocks that is block 255.
        if (start <= 262059 && 262056 < start + blockSize)
            continue;
        // The last block may be cut short by the end of the image.
        std::fill(image.data() + start, image.data() + std::min(image.size(), start + blockSize), char(0xFF));
    }
}

void stampBasecamMcuMarker(FirmwareImage &image, quint16 v, quint8 build)
{
    require(image.size() >= kBasecamMcuMinimumSize, "main controller image needs 262080 bytes");
    put<quint16>(image, 262056, v);
    put<quint8>(image, 262058, build);
    put<quint8>(image, 262059, 8);
}

void stampBasecamCanDriverMarker(FirmwareImage &image, quint16 v, quint32 flashBase)
{
    // 412 is the end of the last field, 408 + 4.
    require(image.size() >= 412, "CAN driver image needs 412 bytes");
    put<quint16>(image, 404, v);
    put<quint16>(image, 406, 100);
    put<quint32>(image, 408, flashBase);
}

// Bytes 410 and 411 between the fields keep whatever the image held.
void stampBasecamGpsMarker(FirmwareImage &image, quint16 v)
{
    require(image.size() >= 414, "GPS image needs 414 bytes");
    put<quint32>(image, 396, 0x56E3FC93);
    put<quint8>(image, 408, 1);
    put<quint8>(image, 409, 10);
    put<quint16>(image, 412, v);
}

void stampBasecamImuMarker(FirmwareImage &image, quint32 v, quint32 build)
{
    // Asks for more than the fields need, as the last one ends at 528.
    require(image.size() >= 536, "IMU image needs 536 bytes");
    put<quint32>(image, 512, 0x45D1EB82);
    put<quint32>(image, 520, v);
    put<quint32>(image, 524, build);
}

FirmwareImage buildBasecamMcuImage(quint16 v, quint8 build, qint64 size, quint32 seed)
{
    // Filler goes first; a size too small for the marker is then refused by the stamp, as in the
    // builders below.
    FirmwareImage image = fillerImage(size, seed);
    stampBasecamMcuMarker(image, v, build);
    return image;
}

FirmwareImage buildBasecamCanDriverImage(quint16 v, qint64 size, quint32 seed)
{
    FirmwareImage image = fillerImage(size, seed);
    stampBasecamCanDriverMarker(image, v);
    return image;
}

FirmwareImage buildBasecamGpsImage(quint16 v, qint64 size, quint32 seed)
{
    FirmwareImage image = fillerImage(size, seed);
    stampBasecamGpsMarker(image, v);
    return image;
}

FirmwareImage buildBasecamImuImage(quint32 v, quint32 build, qint64 size, quint32 seed)
{
    FirmwareImage image = fillerImage(size, seed);
    stampBasecamImuMarker(image, v, build);
    return image;
}

} // namespace hv::mkfw
