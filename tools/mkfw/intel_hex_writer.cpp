/*
 * Turns bytes at addresses into Intel HEX text, built in memory and returned. imageToIntelHex cuts
 * one flat image into chunks and hands them to writeIntelHex, which orders them, cuts them into
 * records and puts an address record before data whose upper address part differs from the last.
 * RecordWriter adds the framing and checksum of each record and gathers the text.
 */
#include "mkfw/intel_hex_writer.h"

#include <algorithm>
#include <stdexcept>

namespace hv::mkfw {

namespace {

class RecordWriter {
public:
    explicit RecordWriter(const HexWriteOptions &options) : m_options(options) {}

    // The count field is one byte, so length must be 0-255; data may be null when length is 0.
    void record(int type, quint16 address, const char *data, int length)
    {
        quint8 sum = 0;
        m_out.append(':');
        auto byte = [&](quint8 value) {
            static const char upper[] = "0123456789ABCDEF";
            static const char lower[] = "0123456789abcdef";
            const char *digits = m_options.lowercase ? lower : upper;
            m_out.append(digits[value >> 4]);
            m_out.append(digits[value & 15]);
            sum = quint8(sum + value);
        };
        byte(quint8(length));
        byte(quint8(address >> 8));
        byte(quint8(address));
        byte(quint8(type));
        for (int i = 0; i < length; ++i)
            byte(quint8(data[i]));
        // The checksum is the negated sum of count, address, type and data, so a whole record adds
        // up to 0 modulo 256. The end record sums to 01 and gets FF.
        byte(quint8(-sum));
        m_out.append(m_options.crlf ? "\r\n" : "\n");
        if (m_options.blankLines)
            m_out.append(m_options.crlf ? "\r\n" : "\n");
    }

    // Address records carry a big-endian value and a zero address field: type 4 with 0x0800
    // becomes :020000040800F2.
    void address16(int type, quint16 value)
    {
        const char data[2] = {char(value >> 8), char(value)};
        record(type, 0, data, 2);
    }

    QByteArray &out() { return m_out; }

private:
    // Held by reference, so the options must outlive the writer.
    const HexWriteOptions &m_options;
    QByteArray m_out;
};

} // namespace

QByteArray writeIntelHex(const std::vector<HexChunk> &chunks, const HexWriteOptions &options)
{
    if (options.recordSize < 1 || options.recordSize > 255)
        throw std::invalid_argument("record size must be 1-255");
    std::vector<const HexChunk *> order;
    for (const HexChunk &chunk : chunks)
        order.push_back(&chunk);
    // Only whole chunks are reordered; addresses inside a chunk still rise. Chunks with equal
    // addresses keep the caller's order.
    if (options.descending)
        std::stable_sort(order.begin(), order.end(),
                         [](const HexChunk *a, const HexChunk *b) { return a->address > b->address; });

    RecordWriter writer(options);
    qsizetype total = 0;
    for (const HexChunk *chunk : order)
        total += chunk->data.size();
    // 13 is the overhead of a record: colon 1, count 2, address 4, type 2, checksum 2, line end up
    // to 2. It is an estimate; the array still grows if needed.
    writer.out().reserve(total / options.recordSize * (13 + 2 * options.recordSize) + 4096);

    // Both offsets add up in a reader, so one of them is always zero here.
    quint32 linear = 0;
    // Both hold the value last written, and start at the zero a reader assumes before any address
    // record.
    quint32 segment = 0;
    for (const HexChunk *chunk : order) {
        // Added in 64 bits, since a 32-bit sum would wrap; a chunk may end exactly at 4 GiB.
        if (quint64(chunk->address) + quint64(chunk->data.size()) > (quint64(1) << 32))
            throw std::invalid_argument("chunk beyond 4 GiB");
        qsizetype pos = 0;
        while (pos < chunk->data.size()) {
            const quint32 address = chunk->address + quint32(pos);
            const quint32 block = address >> 16;
            // Mixed uses segment records for odd 64 KiB blocks below 1 MiB: 0x10000 goes by
            // segment, 0x20000 by linear.
            const bool useSegment = options.addressing == HexWriteOptions::Addressing::segment
                || (options.addressing == HexWriteOptions::Addressing::mixed && address < 0x100000 && (block & 1));
            if (useSegment) {
                if (address >= 0x100000)
                    throw std::invalid_argument("segment addressing reaches 1 MiB only");
                if (linear != 0)
                    writer.address16(4, quint16(linear = 0));
                // A reader multiplies the segment by 16, so block 1 is written as 0x1000 and gives
                // 0x10000.
                if (segment != block << 12)
                    writer.address16(2, quint16(segment = block << 12));
            } else {
                if (segment != 0)
                    writer.address16(2, quint16(segment = 0));
                if (linear != block)
                    writer.address16(4, quint16(linear = block));
            }
            // At offset 0xFFF8 a 16-byte record is cut to 8, and the rest follows at offset 0 of
            // the next block.
            const qsizetype length = std::min<qsizetype>(
                {qsizetype(options.recordSize), chunk->data.size() - pos, qsizetype(0x10000 - (address & 0xFFFF))});
            writer.record(0, quint16(address & 0xFFFF), chunk->data.constData() + pos, int(length));
            pos += length;
        }
    }
    if (options.startLinearAddress) {
        const quint32 v = *options.startLinearAddress;
        const char data[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        writer.record(5, 0, data, 4);
    }
    writer.record(1, 0, nullptr, 0);
    return std::move(writer.out());
}

QByteArray imageToIntelHex(const QByteArray &image, quint32 base, const HexWriteOptions &options, bool omitBlank,
                           int pieces)
{
    if (pieces < 1)
        throw std::invalid_argument("pieces must be at least 1");
    std::vector<HexChunk> chunks;
    // Rounded up, so there can be fewer pieces than asked for: 5 bytes in 4 pieces gives size 2
    // and the pieces 2, 2, 1.
    const qsizetype pieceSize = std::max<qsizetype>(1, (image.size() + pieces - 1) / pieces);
    qsizetype pos = 0;
    while (pos < image.size()) {
        // Parts never cross a piece boundary, so each piece starts a chunk of its own.
        const qsizetype length = std::min<qsizetype>(options.recordSize, pieceSize - pos % pieceSize);
        const QByteArray part = image.mid(pos, length);
        // The first and last parts are written even when blank, so the text still shows where the
        // image starts and ends.
        const bool inside = pos > 0 && pos + length < image.size();
        const bool blank = part.count(char(0xFF)) == part.size();
        if (!(omitBlank && blank && inside)) {
            // After a gap the last chunk no longer ends at this part, so a new chunk starts there
            // too.
            const bool joins = !chunks.empty() && pos % pieceSize != 0
                && chunks.back().address + quint32(chunks.back().data.size()) == base + quint32(pos);
            if (joins)
                chunks.back().data.append(part);
            else
                chunks.push_back(HexChunk{base + quint32(pos), part});
        }
        pos += length;
    }
    return writeIntelHex(chunks, options);
}

} // namespace hv::mkfw
