#pragma once

#include "firmware/firmware_errors.h"
#include "firmware/firmware_image.h"

#include <QCoroTask>
#include <QString>

namespace hv::firmware {

// A firmware file the system would not open or read. Its text keeps the FirmwareFileError form
// ("FirmwareFileError: Unable to open {path}: {reason}"); reason() is the system's own words
// ("No such file or directory", "Is a directory") for the user's error line.
class UnreadableFirmwareFileError : public FirmwareFileError {
public:
    UnreadableFirmwareFileError(const QString &message, QString reason)
        : FirmwareFileError("FirmwareFileError", message), m_reason(std::move(reason))
    {
    }
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

// A ".bin" file larger than any module image. Refused before it is read (or, for a device or
// pipe that reports no size, as soon as more than the limit has been read), so a wrong path
// such as a link to /dev/zero cannot exhaust memory.
class FirmwareFileTooLargeError : public hv::Error {
public:
    // `size` < 0: the file reported no size and more than `limit` bytes were read.
    FirmwareFileTooLargeError(const QString &path, qint64 size, qint64 limit);
    qint64 size() const { return m_size; }
    qint64 limit() const { return m_limit; }

private:
    qint64 m_size;
    qint64 m_limit;
};

// Reads a firmware file by its extension (compared in lower case): ".bin" as raw bytes, at most
// kLargestImageSize of them, ".hex" as Intel HEX flattened to an image. Throws
// UnsupportedFirmwareFormatError for any other name, UnreadableFirmwareFileError when the file
// cannot be opened or read, FirmwareFileTooLargeError, and the HEX reader's errors.
FirmwareImage loadFirmwareFile(const QString &path);
// The same, one piece per turn of the event loop (for the desktop).
QCoro::Task<FirmwareImage> loadFirmwareFileAsync(QString path);

// The same for the bytes of a file already in memory (a downloaded file whose digest was checked
// on exactly these bytes): `fileName` decides the format.
FirmwareImage loadFirmwareBytes(const QByteArray &bytes, const QString &fileName);
// The same, parsing a ".hex" text one slice per turn of the event loop (for the updator).
QCoro::Task<FirmwareImage> loadFirmwareBytesAsync(QByteArray bytes, QString fileName);

} // namespace hv::firmware
