// Intel HEX reader under arbitrary text: errors are fine, crashes and disagreements are not.
// Checks that the whole-text and the piecewise reader agree, and that the flat image holds
// every parsed segment at its place.
#include "firmware/intel_hex.h"
#include "services/error.h"

#include <QBuffer>

#include <cstdlib>

using namespace hv::firmware;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));

    std::optional<HexFile> file;
    QString fileError;
    try {
        file = parseHexFile(QByteArrayView(text));
    } catch (const hv::Error &e) {
        fileError = e.text();
    }

    std::optional<HexImage> whole;
    QString wholeError;
    try {
        whole = flattenHexImage(QByteArrayView(text));
    } catch (const hv::Error &e) {
        wholeError = e.text();
    }

    // Small pieces put record marks at every possible place relative to a piece's end.
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    const qsizetype chunk = size == 0 ? 1 : qsizetype(data[0] % 61) + 1;
    std::optional<HexImage> pieces;
    QString piecesError;
    try {
        pieces = flattenHexImage(buffer, chunk);
    } catch (const hv::Error &e) {
        piecesError = e.text();
    }

    check(wholeError == piecesError);
    check(whole.has_value() == pieces.has_value());
    if (whole) {
        check(whole->bytes == pieces->bytes && whole->baseAddress == pieces->baseAddress
              && whole->segments == pieces->segments);
        check(file.has_value());
        check(file->segments.size() == whole->segments.size());
        for (size_t i = 0; i < file->segments.size(); ++i) {
            const HexSegment &segment = file->segments[i];
            check(whole->segments[i].first == segment.start);
            check(whole->bytes.mid(qsizetype(segment.start - whole->baseAddress), segment.data.size()) == segment.data);
            if (i > 0)
                check(file->segments[i - 1].end() <= segment.start);
        }
    }
    if (!file)
        check(wholeError == fileError); // flattening parses first, so it fails the same way
    return 0;
}
