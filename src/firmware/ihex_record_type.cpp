/*
 * Gives a record type its qualified name as text, with a numeric fallback for values that match no
 * enumerator.
 */
#include "firmware/ihex_record_type.h"

namespace hv::firmware {

QString recordTypeText(IHexRecordType type)
{
    switch (type) {
    case IHexRecordType::data: return QStringLiteral("IHexRecordType.data");
    case IHexRecordType::endOfFile: return QStringLiteral("IHexRecordType.endOfFile");
    case IHexRecordType::extendedSegmentAddress: return QStringLiteral("IHexRecordType.extendedSegmentAddress");
    case IHexRecordType::startSegmentAddress: return QStringLiteral("IHexRecordType.startSegmentAddress");
    case IHexRecordType::extendedLinearAddress: return QStringLiteral("IHexRecordType.extendedLinearAddress");
    case IHexRecordType::startLinearAddress: return QStringLiteral("IHexRecordType.startLinearAddress");
    }
    // Reached only for a value cast from an integer that has no enumerator: 6 gives
    // "IHexRecordType.6".
    return QStringLiteral("IHexRecordType.%1").arg(int(type));
}

} // namespace hv::firmware
