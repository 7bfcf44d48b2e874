#include "firmware/firmware_file_loader.h"

#include "firmware/intel_hex.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace hv::firmware {

namespace {
// Reading in pieces keeps a file that reports no size from being taken whole.
constexpr qint64 kReadPiece = 1 << 20;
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
    const QString name = path.toLower();
    const bool isBin = name.endsWith(QLatin1String(".bin"));
    const bool isHex = name.endsWith(QLatin1String(".hex"));
    if (!isBin && !isHex)
        throw UnsupportedFirmwareFormatError(QStringLiteral("Unsupported file format: %1").arg(path));

    QFile file(path);
    // Qt's own words for a directory ("file to open is a directory") are not the system's.
    if (QFileInfo(path).isDir()) {
        const QString reason = qt_error_string(EISDIR);
        throw UnreadableFirmwareFileError(QStringLiteral("Unable to open %1: %2").arg(path, reason), reason);
    }
    if (!file.open(QIODevice::ReadOnly))
        throw UnreadableFirmwareFileError(QStringLiteral("Unable to open %1: %2").arg(path, file.errorString()),
                                          file.errorString());
    // The HEX reader reads in pieces and stores at most the largest image itself.
    if (isHex)
        return flattenHexImage(file).bytes;
    // Device files and pipes report size 0, so the read below is capped as well.
    if (file.size() > kLargestImageSize)
        throw FirmwareFileTooLargeError(path, file.size(), kLargestImageSize);
    FirmwareImage bytes;
    for (;;) {
        const QByteArray piece = file.read(kReadPiece);
        if (file.error() != QFileDevice::NoError)
            throw UnreadableFirmwareFileError(QStringLiteral("Unable to read %1: %2").arg(path, file.errorString()),
                                              file.errorString());
        if (piece.isEmpty())
            return bytes;
        bytes += piece;
        if (bytes.size() > kLargestImageSize)
            throw FirmwareFileTooLargeError(path, -1, kLargestImageSize);
    }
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

} // namespace hv::firmware
