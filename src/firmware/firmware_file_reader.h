#pragma once

#include "firmware/firmware_image.h"
#include "firmware/hex_image_reader.h"

#include <QFile>
#include <QString>

#include <optional>

namespace hv::firmware {

// Reads a firmware file picked by the user one piece at a time, so that a large file can be read
// between turns of the event loop: ".bin" as raw bytes (at most kLargestImageSize of them),
// ".hex" as Intel HEX flattened to an image. The rules and errors are loadFirmwareFile's.
class FirmwareFileReader {
public:
    // Opens the file; throws UnsupportedFirmwareFormatError, UnreadableFirmwareFileError and
    // FirmwareFileTooLargeError.
    explicit FirmwareFileReader(QString path);

    // Reads (and for ".hex" parses) the next piece; false once the file has been read.
    bool readPiece();
    // Reads whatever is left; the image.
    FirmwareImage take();

private:
    QString m_path;
    QFile m_file;
    std::optional<HexImageReader> m_hex; // set for ".hex"
    FirmwareImage m_bytes;               // a ".bin" file's bytes
    bool m_done = false;
};

} // namespace hv::firmware
