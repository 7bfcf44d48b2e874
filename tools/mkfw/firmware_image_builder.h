#pragma once

#include "firmware/firmware_image.h"
#include "registry/image_layout.h"

#include <QByteArray>
#include <optional>

namespace hv::mkfw {

using hv::firmware::FirmwareImage;
using hv::registry::ImageLayout;

// What a Halvorine module image says about itself in its identification header.
struct HalvorineImageSpec {
    int target = 2;                           // numeric project id
    int major = 1, minor = 0, patch = 0;      // 0-7, 0-255, 0-31
    std::optional<quint16> releaseCandidate;  // set: header with minorRev 1
    bool debug = false;
    ImageLayout layout = ImageLayout::main;
    qint64 size = 0;                          // 0: 4 KiB, or just enough for the header
    quint32 flashStart = 0x08000000;
    quint32 seed = 1;                         // filler bytes
};

// The lowest sizes that recognisers of Basecam images need.
inline constexpr qint64 kBasecamMcuMinimumSize = 262080;

// Pseudo-random filler that carries none of the markers any recogniser looks for.
FirmwareImage fillerImage(qint64 size, quint32 seed);

// A valid image for the layout: header at the layout's offset, flash range matching the size.
// Throws std::invalid_argument for values the header or layout cannot hold.
FirmwareImage buildHalvorineImage(const HalvorineImageSpec &spec);
// Writes a header for spec at offset, for images assembled by hand.
void writeFwidHeader(FirmwareImage &image, qsizetype offset, const HalvorineImageSpec &spec, qint64 imageSize);

// Basecam images, recognised by markers; versions as the recognisers read them:
// main controller v = 2734, build = 180 is 2.73.4.180; CAN driver / GPS v = 105 is 1.5.0.0;
// IMU v = 123, build = 7 is 1.23.0.7.
FirmwareImage buildBasecamMcuImage(quint16 v, quint8 build, qint64 size = 262144, quint32 seed = 11);
FirmwareImage buildBasecamCanDriverImage(quint16 v, qint64 size = 8192, quint32 seed = 14);
FirmwareImage buildBasecamGpsImage(quint16 v, qint64 size = 8192, quint32 seed = 22);
FirmwareImage buildBasecamImuImage(quint32 v, quint32 build, qint64 size = 8192, quint32 seed = 21);

// Erases every `every`-th block of blockSize bytes to 0xFF, as unused flash looks; the first block
// (headers, CAN/GPS/IMU markers) and the block of the main controller marker are kept.
void blankBlocks(FirmwareImage &image, int every, qsizetype blockSize = 1024);

// Markers written into an existing image (which must be long enough), e.g. to make one image
// look like two kinds at once.
void stampBasecamMcuMarker(FirmwareImage &image, quint16 v, quint8 build);
void stampBasecamCanDriverMarker(FirmwareImage &image, quint16 v, quint32 flashBase = 0x08004000);
void stampBasecamGpsMarker(FirmwareImage &image, quint16 v);
void stampBasecamImuMarker(FirmwareImage &image, quint32 v, quint32 build);

} // namespace hv::mkfw
