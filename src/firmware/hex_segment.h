#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace hv::firmware {

// A run of consecutive bytes of a HEX file; start + size stays below 2^32.
struct HexSegment {
    quint32 start = 0;
    QByteArray data;

    quint64 end() const { return quint64(start) + quint64(data.size()); }
};

} // namespace hv::firmware
