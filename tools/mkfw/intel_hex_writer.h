#pragma once

#include <QByteArray>
#include <optional>
#include <vector>

namespace hv::mkfw {

// How Intel HEX text is written; every choice is one a HEX reader must cope with.
struct HexWriteOptions {
    enum class Addressing { linear, segment, mixed };

    int recordSize = 16;                 // data bytes per record, 1-255
    Addressing addressing = Addressing::linear; // segment: below 1 MiB only; mixed: both kinds in turn
    bool descending = false;             // chunks from the highest address down
    bool lowercase = false;
    bool crlf = false;
    bool blankLines = false;             // an empty line after every record
    std::optional<quint32> startLinearAddress;
};

// A run of bytes at an address.
struct HexChunk {
    quint32 address = 0;
    QByteArray data;
};

// Writes the chunks as data records (never crossing a 64 KiB boundary) with the extended
// address records they need, then an end-of-file record. Throws std::invalid_argument for
// options the addresses cannot be written with.
QByteArray writeIntelHex(const std::vector<HexChunk> &chunks, const HexWriteOptions &options = {});

// An image placed at base, written as `pieces` touching chunks (so a reader must join them again);
// with omitBlank, record-sized stretches of 0xFF inside the image are left out as gaps, which a
// reader fills with 0xFF again.
QByteArray imageToIntelHex(const QByteArray &image, quint32 base, const HexWriteOptions &options = {},
                           bool omitBlank = false, int pieces = 1);

} // namespace hv::mkfw
