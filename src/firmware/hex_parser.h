#pragma once

#include "firmware/hex_file.h"
#include "firmware/hex_image.h"

#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <vector>

namespace hv::firmware {

// Walks Intel HEX text (UTF-8) once, decoding records straight into one data buffer; the text
// may come in pieces, so a file is never held whole in memory.
class HexParser {
public:
    // A record after its ':' mark, in bytes: count (1), address (2), type (1), `count` data
    // bytes, checksum (1); every byte is written as two hexadecimal digits.
    static constexpr int kRecordOverhead = 5;
    static constexpr int kMaxRecordData = 255;
    static constexpr int kMaxRecordBytes = kRecordOverhead + kMaxRecordData;
    static constexpr int kMinRecordChars = 2 * kRecordOverhead; // after the mark
    static constexpr int kMaxRecordChars = 2 * kMaxRecordBytes; // after the mark
    // The mark and the longest record, at 4 bytes a character in UTF-8: the most text needed
    // ahead of a mark to count characters exactly for error messages.
    static constexpr qsizetype kLookahead = 4 * (1 + kMaxRecordChars);

    // Data beyond storeLimit bytes is not kept, only its addresses: a file holding more data
    // than any image can be turned into an error without holding all of it.
    explicit HexParser(qint64 storeLimit = -1) : m_storeLimit(storeLimit) {}

    // Makes room for `dataBytes` of data at once (never beyond the store limit), when the text's
    // size is known: the store then never grows by copying midway through a large file.
    void reserve(qint64 dataBytes);

    // Parses as much of the text as can be decided; returns how many bytes were used. The
    // caller passes the rest again with the next piece. With final set, everything is used.
    qsizetype feed(const char *text, qsizetype size, bool final);

    // Whether an end-of-file record was met (everything after it is ignored).
    bool finished() const { return m_done; }

    HexFile takeHexFile();
    // Throws EmptyHexFileError without data and IHexRangeError for an image wider than maxSpan.
    HexImage takeHexImage(qint64 maxSpan);

private:
    struct Run {
        quint64 address;
        qint64 offset;      // in m_data
        qint64 length;
        qint64 firstLength; // length of the run's first record, named when the run overlaps another
    };
    struct Range {
        quint64 start;
        quint64 end;
        size_t firstRun;
        size_t lastRun; // inclusive
    };

    qsizetype record(const char *text, qsizetype size, qsizetype mark);
    [[noreturn]] void throwRecordError(const char *text, qsizetype size, qsizetype mark) const;
    void apply(const quint8 *bytes, int length);
    void appendData(quint64 address, const quint8 *bytes, int length);
    // Sorts the runs by address and merges touching ones; throws on overlap.
    std::vector<Range> buildRanges();

    qint64 m_storeLimit;
    int m_line = 1;
    quint64 m_linearOffset = 0;
    quint64 m_segmentOffset = 0;
    bool m_done = false;
    bool m_dropped = false;
    std::optional<std::pair<quint16, quint16>> m_startSegment;
    std::optional<quint32> m_startLinear;
    std::vector<Run> m_runs;
    QByteArray m_data;
    qint64 m_used = 0;
    bool m_runsInFileOrderSorted = true;
};

} // namespace hv::firmware
