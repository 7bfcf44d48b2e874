#include "firmware/hex_image_reader.h"

#include "firmware/firmware_errors.h"
#include "firmware/firmware_image.h"

namespace hv::firmware {

HexImageReader::HexImageReader(qint64 textSize) : m_parser(kLargestImageSize)
{
    // Every data byte takes two digits of text.
    if (textSize > 0)
        m_parser.reserve(textSize / 2);
}

void HexImageReader::feed(QByteArrayView text)
{
    if (m_parser.finished())
        return;
    if (m_pending.isEmpty()) {
        // Parsed in place; only the cut-off tail (at most a record's lookahead) is kept.
        const qsizetype used = m_parser.feed(text.data(), text.size(), false);
        m_pending = text.sliced(used).toByteArray();
        return;
    }
    m_pending.append(text);
    const qsizetype used = m_parser.feed(m_pending.constData(), m_pending.size(), false);
    m_pending.remove(0, used);
}

HexImage HexImageReader::finish()
{
    if (!m_parser.finished())
        m_parser.feed(m_pending.constData(), m_pending.size(), true);
    m_pending.clear();
    return m_parser.takeHexImage(kLargestImageSize);
}

} // namespace hv::firmware
