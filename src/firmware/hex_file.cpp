/*
 * Renders the segments as one JSON-like line of decimal start and end addresses, leaving out their
 * data and the start address records.
 */
#include "firmware/hex_file.h"

#include <QStringList>

namespace hv::firmware {

QString HexFile::text() const
{
    QStringList items;
    for (const HexSegment &segment : segments)
        items << QStringLiteral(" {\"start\": %1,\"end\": %2}").arg(segment.start).arg(segment.end());
    return QStringLiteral("\"Intel HEX\" : { \"segments\": [") + items.join(QLatin1Char(',')) + QStringLiteral("] }");
}

} // namespace hv::firmware
