#include "firmware/intel_hex.h"

#include "firmware/firmware_errors.h"
#include "firmware/hex_parser.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace hv::firmware {

HexFile parseHexFile(QByteArrayView utf8)
{
    HexParser parser;
    parser.feed(utf8.data(), utf8.size(), true);
    return parser.takeHexFile();
}

HexFile parseHexFile(const QString &text)
{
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
    HexParser parser(kLargestImageSize);
    QByteArray buffer(std::max<qsizetype>(chunkSize, 1) + HexParser::kLookahead, Qt::Uninitialized);
    qsizetype kept = 0;
    for (;;) {
        const qint64 got = device.read(buffer.data() + kept, buffer.size() - kept);
        if (got < 0)
            throw FirmwareFileError(QStringLiteral("Unable to read HEX text: %1").arg(device.errorString()));
        const qsizetype size = kept + qsizetype(got);
        const bool final = got == 0 || device.atEnd();
        const qsizetype used = parser.feed(buffer.constData(), size, final);
        if (final || parser.finished())
            break;
        kept = size - used;
        std::memmove(buffer.data(), buffer.constData() + used, size_t(kept));
    }
    return parser.takeHexImage(kLargestImageSize);
}

} // namespace hv::firmware
