#pragma once

#include "firmware/hex_image.h"
#include "firmware/hex_parser.h"

#include <QByteArray>
#include <QByteArrayView>

namespace hv::firmware {

// Reads Intel HEX text fed block by block (from a file, or slices of text in memory) into a
// flattened image, with the same rules and errors as flattenHexImage: a record may be split
// anywhere between two blocks. Lets a large file be parsed one block per turn of the event loop.
class HexImageReader {
public:
    // `textSize`, when known (>= 0), is the size of the whole text: the image's room is made once.
    explicit HexImageReader(qint64 textSize = -1);

    // Parses the next block of text; throws the reader's errors.
    void feed(QByteArrayView text);
    // Whether an end-of-file record was met: the rest of the text need not be read.
    bool finished() const { return m_parser.finished(); }
    // Parses what is left and flattens; throws the reader's errors, EmptyHexFileError, and
    // IHexRangeError for data spanning more than the largest firmware image.
    HexImage finish();

private:
    HexParser m_parser;
    QByteArray m_pending; // the text of a record that the last block cut off
};

} // namespace hv::firmware
