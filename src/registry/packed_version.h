#pragma once

#include <QString>
#include <QtGlobal>

namespace hv::registry {

// The 16-bit version word of Halvorine modules, as their identification header and their version
// report both carry it: major in bits 15..13, minor in bits 12..5, patch in bits 4..0. One
// decoding for both, so a version read from a file and one read from a module compare equal.
struct PackedVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    static PackedVersion unpack(quint16 word);
    // Fields beyond their width are cut to it.
    quint16 pack() const;
    // "{major}.{minor}.{patch}"
    QString text() const;

    bool operator==(const PackedVersion &) const = default;
};

} // namespace hv::registry
