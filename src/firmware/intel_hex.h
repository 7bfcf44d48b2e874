#pragma once

#include "firmware/hex_file.h"
#include "firmware/hex_image.h"

#include <QByteArrayView>
#include <QString>

class QIODevice;

namespace hv::firmware {

// Parses Intel HEX text; throws IHexValueError (wrapped with its line number) or IHexRangeError.
HexFile parseHexFile(const QString &text);
HexFile parseHexFile(QByteArrayView utf8);

// Parses and flattens; gaps become 0xFF. Throws the reader's errors, EmptyHexFileError, and
// IHexRangeError for data spanning more than the largest firmware image (64 MiB).
HexImage flattenHexImage(const QString &text);
HexImage flattenHexImage(QByteArrayView utf8);
// As above, reading the text from a device piece by piece (chunkSize bytes at a time).
HexImage flattenHexImage(QIODevice &device, qsizetype chunkSize = 1 << 20);

} // namespace hv::firmware
