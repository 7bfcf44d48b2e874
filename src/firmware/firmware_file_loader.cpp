#include "firmware/firmware_file_loader.h"

#include "firmware/firmware_file_reader.h"
#include "firmware/hex_image_reader.h"
#include "firmware/intel_hex.h"
#include "services/loop_turn.h"

#include <algorithm>

namespace hv::firmware {

namespace {
// The text parsed in one turn of the event loop (about a millisecond's work).
constexpr qsizetype kHexSlice = 256 * 1024;
constexpr qsizetype kTextReleaseSlice = 32 * 1024 * 1024;
} // namespace

FirmwareFileTooLargeError::FirmwareFileTooLargeError(const QString &path, qint64 size, qint64 limit)
    : hv::Error("FirmwareFileTooLargeError",
                size < 0 ? QStringLiteral("%1 holds more than %2 bytes, the largest firmware image")
                               .arg(path, QString::number(limit))
                         : QStringLiteral("%1 is %2 bytes, more than the largest firmware image of %3 bytes")
                               .arg(path, QString::number(size), QString::number(limit))),
      m_size(size), m_limit(limit)
{
}

FirmwareImage loadFirmwareFile(const QString &path)
{
    return FirmwareFileReader(path).take();
}

QCoro::Task<FirmwareImage> loadFirmwareFileAsync(QString path)
{
    FirmwareFileReader reader(std::move(path));
    while (reader.readPiece())
        co_await services::nextLoopTurn();
    co_return reader.take();
}

FirmwareImage loadFirmwareBytes(const QByteArray &bytes, const QString &fileName)
{
    const QString name = fileName.toLower();
    if (name.endsWith(QLatin1String(".hex")))
        return flattenHexImage(QByteArrayView(bytes)).bytes;
    if (!name.endsWith(QLatin1String(".bin")))
        throw UnsupportedFirmwareFormatError(QStringLiteral("Unsupported file format: %1").arg(fileName));
    if (bytes.size() > kLargestImageSize)
        throw FirmwareFileTooLargeError(fileName, bytes.size(), kLargestImageSize);
    return bytes;
}

QCoro::Task<FirmwareImage> loadFirmwareBytesAsync(QByteArray bytes, QString fileName)
{
    if (!fileName.toLower().endsWith(QLatin1String(".hex")))
        co_return loadFirmwareBytes(bytes, fileName);
    HexImageReader reader(bytes.size());
    for (qsizetype at = 0; at < bytes.size() && !reader.finished(); at += kHexSlice) {
        if (at > 0)
            co_await services::nextLoopTurn();
        reader.feed(QByteArrayView(bytes).sliced(at, std::min(kHexSlice, bytes.size() - at)));
    }
    HexImage image = reader.finish();
    // Giving a text of many MiB back to the system at once would hold the loop for several
    // slices' time: it shrinks a part per turn instead (unless someone else still holds it).
    while (bytes.size() > kTextReleaseSlice && bytes.isDetached()) {
        co_await services::nextLoopTurn();
        bytes.truncate(bytes.size() - kTextReleaseSlice);
        bytes.squeeze();
    }
    co_return image.bytes;
}

} // namespace hv::firmware
