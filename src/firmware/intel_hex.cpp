/*
 * Offers one-call parsing of HEX text, either into a HexFile or flattened into an image. The
 * QString forms convert to UTF-8 and hand on to the byte forms.
 */
#include "firmware/intel_hex.h"

#include "firmware/firmware_errors.h"
#include "firmware/hex_image_reader.h"
#include "firmware/hex_parser.h"

#include <QIODevice>

#include <algorithm>

namespace hv::firmware {

HexFile parseHexFile(QByteArrayView utf8)
{
    HexParser parser;
    parser.feed(utf8.data(), utf8.size(), true);
    return parser.takeHexFile();
}

HexFile parseHexFile(const QString &text)
{
    // The temporary UTF-8 array lives until the full expression ends, so the view stays valid
    // during the parse.
    return parseHexFile(QByteArrayView(text.toUtf8()));
}

HexImage flattenHexImage(QByteArrayView utf8)
{
    HexParser parser(kLargestImageSize);
    parser.feed(utf8.data(), utf8.size(), true);
    return parser.takeHexImage(kLargestImageSize);
}

HexImage flattenHexImage(const QString &text)
{
    return flattenHexImage(QByteArrayView(text.toUtf8()));
}

HexImage flattenHexImage(QIODevice &device, qsizetype chunkSize)
{
    HexImageReader reader;
    // At least one byte, since a zero-sized read would look like the end of the text.
    QByteArray block(std::max<qsizetype>(chunkSize, 1), Qt::Uninitialized);
    while (!reader.finished()) {
        const qint64 got = device.read(block.data(), block.size());
        if (got < 0)
            throw FirmwareFileError(QStringLiteral("Unable to read HEX text: %1").arg(device.errorString()));
        // No more bytes to read; finish() then works with the text fed so far.
        if (got == 0)
            break;
        reader.feed(QByteArrayView(block.constData(), qsizetype(got)));
    }
    return reader.finish();
}

} // namespace hv::firmware
