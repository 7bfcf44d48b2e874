/*
 * Parses Intel HEX text incrementally and turns its data records into separate segments or one
 * flat image. feed looks for ':' marks, record decodes the digits after one, and apply verifies
 * the checksum and acts on the type. Data bytes are packed into m_data in file order, while m_runs
 * notes which address each stretch belongs to. Address offsets and the line count carry over
 * between feed calls. After the last feed, one of the two take methods has buildRanges sort and
 * merge the runs and reject overlaps, then uses up m_data, so a parser gives one result.
 */
#include "firmware/hex_parser.h"

#include "firmware/firmware_errors.h"
#include "firmware/ihex_record_type.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>

namespace hv::firmware {

namespace {

// Digit values are 0 to 15 and leave the high four bits clear, so many table entries can be OR-ed
// together and tested once against this mask.
constexpr quint8 kInvalid = 0xF0;

constexpr std::array<quint8, 256> makeHexTable()
{
    std::array<quint8, 256> table{};
    for (auto &value : table)
        value = kInvalid;
    for (int c = '0'; c <= '9'; ++c)
        table[c] = quint8(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = quint8(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = quint8(c - 'a' + 10);
    return table;
}

constexpr std::array<quint8, 256> kHex = makeHexTable();
// Where the fields of a decoded record lie.
constexpr int kAddressAt = 1;
constexpr int kTypeAt = 3;
constexpr int kDataAt = 4;

// Used only when building an error: throws for the first code point that is no hex digit. Code
// points from 256 up must not index the table.
int digitOf(char32_t cp)
{
    if (cp < 256 && kHex[cp] != kInvalid)
        return kHex[cp];
    throw IHexValueError(QStringLiteral("Failed to convert code point %1 to a number.").arg(quint32(cp)));
}

// Both printed sizes count the whole record, not just its data: the overhead is added to length
// here, but callers must include it in required.
QString wrongLength(IHexRecordType type, int length, const char *what, int required)
{
    return QStringLiteral("%1  with %2 does not contain data for %3 (required %4 bytes)")
        .arg(recordTypeText(type))
        .arg(length + HexParser::kRecordOverhead)
        .arg(QLatin1String(what))
        .arg(required);
}

} // namespace

// Returns how many characters were used up; the caller must pass the rest again, followed by more
// text. Text between records is skipped, and only '\n' advances the line number used in errors.
qsizetype HexParser::feed(const char *text, qsizetype size, bool final)
{
    qsizetype i = 0;
    while (i < size && !m_done) {
        const char c = text[i];
        if (c == '\n') {
            ++m_line;
            ++i;
        } else if (c != ':') {
            ++i;
        } else {
            // Stops at the mark itself, so the next call sees the whole record. With final set no
            // more text will come, and a cut-off record goes on to be reported as an error.
            if (!final && size - i < kLookahead)
                return i;
            // The character after a record is examined like any other: records written
            // back to back on one line are all read.
            i = record(text, size, i);
        }
    }
    return m_done ? size : i;
}

// Returns the position just past the record. Any failed check falls through to throwRecordError,
// and errors from there or from apply, range errors included, leave as an IHexValueError carrying
// the line number.
qsizetype HexParser::record(const char *text, qsizetype size, qsizetype mark)
{
    try {
        const auto *s = reinterpret_cast<const quint8 *>(text) + mark + 1;
        const qsizetype available = size - mark - 1;
        if (available >= kMinRecordChars) {
            const quint8 hi = kHex[s[0]];
            const quint8 lo = kHex[s[1]];
            if (((hi | lo) & kInvalid) == 0) {
                const int length = (hi << 4) | lo;
                const qsizetype need = kMinRecordChars + 2 * length;
                if (available >= need) {
                    quint8 bytes[kMaxRecordBytes];
                    // Gathers the invalid marks of all digits so that the loop needs no branch;
                    // bytes may hold nonsense until the test after the loop has passed.
                    quint8 bad = 0;
                    for (int k = 0; k < length + kRecordOverhead; ++k) {
                        const quint8 h = kHex[s[2 * k]];
                        const quint8 l = kHex[s[2 * k + 1]];
                        bad |= h | l;
                        bytes[k] = quint8((h << 4) | l);
                    }
                    if ((bad & kInvalid) == 0) {
                        apply(bytes, length);
                        return mark + 1 + need;
                    }
                }
            }
        }
        throwRecordError(text, size, mark);
    } catch (const hv::Error &e) {
        throw IHexValueError(QStringLiteral("Parsing error on line %1 : %2").arg(m_line).arg(e.text()));
    }
}

// Repeats the checks of record in the same order to find the right message, and ends in a throw on
// every path, which record relies on.
void HexParser::throwRecordError(const char *text, qsizetype size, qsizetype mark) const
{
    // Only failing records get here; they are re-read as text so that counts and code points in
    // the message are the text's, not its UTF-8 bytes'. Malformed UTF-8 reads as U+FFFD, one a
    // byte; a byte order mark is a character like any other. A code point takes at most four
    // bytes, so the first kMaxRecordChars characters lie within 4 * kMaxRecordChars bytes.
    const QByteArrayView record(text + mark + 1, std::min(size - mark - 1, qsizetype(4 * kMaxRecordChars)));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QList<uint> chars = QString(utf8(record)).toUcs4();
    const qsizetype count = std::min(chars.size(), qsizetype(kMaxRecordChars));
    // Fewer than kMaxRecordChars characters read means the text ended: count is then the rest.
    if (count < kMinRecordChars)
        throw IHexValueError(
            QStringLiteral("Line is too short! The shortest possible record is 11 bytes - got %1 characters").arg(count));
    const int length = (digitOf(chars[0]) << 4) | digitOf(chars[1]);
    // The mark is not in chars, hence count + 1 in the comparison and need - 1 as the loop's bound
    // below.
    const qsizetype need = 1 + kMinRecordChars + 2 * length; // with the mark
    if (count + 1 < need)
        throw IHexValueError(
            QStringLiteral("Line is too short! Expected %1 characters - got %2 characters").arg(need).arg(count));
    for (qsizetype k = 0; k < need - 1; ++k)
        digitOf(chars[k]);
    throw IHexValueError(QStringLiteral("Record could not be decoded"));
}

void HexParser::apply(const quint8 *bytes, int length)
{
    // The sum runs modulo 256 and includes the checksum byte, so an intact record gives 0: the
    // end-of-file record 00 00 00 01 FF adds up to 0x100, whose low byte is 0.
    quint8 sum = 0;
    for (int k = 0; k < length + kRecordOverhead; ++k)
        sum = quint8(sum + bytes[k]);
    if (sum != 0)
        throw IHexValueError(QStringLiteral("Checksum is not valid!"));
    const int typeByte = bytes[kTypeAt];
    if (typeByte > 5)
        throw IHexValueError(QStringLiteral("Unknown record type! Expected: [0-5] Got: %1").arg(typeByte));
    const auto type = IHexRecordType(typeByte);
    const quint64 address = (quint64(bytes[kAddressAt]) << 8) | bytes[kAddressAt + 1];
    const quint8 *data = bytes + kDataAt;
    switch (type) {
    case IHexRecordType::data: {
        // Computed in 64 bits so that the sum cannot wrap before the range check. With a linear
        // offset of 0x08000000, record address 0x0010 becomes 0x08000010.
        const quint64 start = address + m_linearOffset + m_segmentOffset;
        // The end must stay below 2^32, so 16 bytes at 0xFFFFFFF0 are refused and 15 accepted. The
        // take methods rely on this when they narrow addresses to quint32.
        if (start + quint64(length) >= (quint64(1) << 32))
            throw IHexRangeError(
                QStringLiteral("Address and length must be positive and less than 2^32! Got address %1 + length %2")
                    .arg(start)
                    .arg(length));
        appendData(start, data, length);
        break;
    }
    case IHexRecordType::endOfFile:
        m_done = true;
        break;
    case IHexRecordType::extendedSegmentAddress:
        if (length != 2)
            throw IHexValueError(wrongLength(type, length, "an extendedSegmentAddress", kRecordOverhead + 2));
        // Holds for the data records that follow until another record of this type: 0x1000 gives
        // an offset of 0x10000.
        m_segmentOffset = ((quint64(data[0]) << 8) | data[1]) << 4;
        break;
    case IHexRecordType::extendedLinearAddress:
        if (length != 2)
            throw IHexValueError(wrongLength(type, length, "an extendedLinearAddress", kRecordOverhead + 2));
        m_linearOffset = ((quint64(data[0]) << 8) | data[1]) << 16;
        break;
    case IHexRecordType::startSegmentAddress:
        if (m_startSegment)
            throw IHexValueError(QStringLiteral("Start segment address record occurs more than once!"));
        if (length != 4)
            throw IHexValueError(wrongLength(type, length, "a startSegmentAddress", kRecordOverhead + 4));
        m_startSegment = std::pair<quint16, quint16>(quint16((data[0] << 8) | data[1]), quint16((data[2] << 8) | data[3]));
        break;
    case IHexRecordType::startLinearAddress:
        if (m_startLinear)
            throw IHexValueError(QStringLiteral("Start linear address record occurs more than once!"));
        if (length != 4)
            throw IHexValueError(wrongLength(type, length, "a startLinearAddress", kRecordOverhead + 4));
        // Widened before shifting, because a byte of 0x80 or more shifted by 24 would not fit the
        // int it is promoted to.
        m_startLinear = (quint32(data[0]) << 24) | (quint32(data[1]) << 16) | (quint32(data[2]) << 8) | data[3];
        break;
    }
}

// Resizes rather than just reserving capacity: the size of m_data is the room available, and
// m_used tells how much of it holds data. A negative store limit means no cap.
void HexParser::reserve(qint64 dataBytes)
{
    if (m_storeLimit >= 0)
        dataBytes = std::min(dataBytes, m_storeLimit);
    if (dataBytes > m_data.size())
        m_data.resize(qsizetype(dataBytes));
}

void HexParser::appendData(quint64 address, const quint8 *bytes, int length)
{
    // A record that continues the last run lengthens it: 16 bytes at 0 and 16 at 16 make one run
    // of 32. firstLength stays 16, for the overlap message. An empty run is not extended.
    const bool extends = !m_runs.empty() && m_runs.back().length > 0
        && m_runs.back().address + quint64(m_runs.back().length) == address
        && m_runs.back().offset + m_runs.back().length == m_used;
    if (extends) {
        m_runs.back().length += length;
    } else {
        if (!m_runs.empty() && m_runs.back().address > address)
            m_runsInFileOrderSorted = false;
        m_runs.push_back(Run{address, m_used, length, length});
    }
    if (m_storeLimit >= 0 && m_used + length > m_storeLimit)
        m_dropped = true; // more data than any image holds: an overlap or span error is certain
    // After a drop, runs and m_used still grow so that buildRanges can report an overlap, but
    // offsets may then lie beyond the stored bytes. Both take methods must test m_dropped before
    // copying.
    if (!m_dropped && length > 0) {
        // Doubling keeps the total cost of copying proportional to the data when no size was
        // reserved.
        if (m_used + length > m_data.size())
            m_data.resize(std::max<qint64>({m_data.size() * 2, m_used + length, 4096}));
        std::memcpy(m_data.data() + m_used, bytes, size_t(length));
    }
    m_used += length;
}

// Sorts m_runs in place; the ranges refer to it by index, so it must not be reordered while they
// are in use.
std::vector<HexParser::Range> HexParser::buildRanges()
{
    if (!m_runsInFileOrderSorted)
        std::stable_sort(m_runs.begin(), m_runs.end(), [](const Run &a, const Run &b) { return a.address < b.address; });
    std::vector<Range> ranges;
    for (size_t i = 0; i < m_runs.size(); ++i) {
        const Run &run = m_runs[i];
        if (!ranges.empty()) {
            Range &last = ranges.back();
            // In address order only the last range can collide: after [0, 32[, a 16-byte run at 16
            // is refused. Empty runs cannot overlap anything.
            if (run.length > 0 && run.address < last.end)
                throw IHexRangeError(QStringLiteral("The address range [%1, %2[ of a record is not unique!")
                                         .arg(run.address)
                                         .arg(run.address + quint64(run.firstLength)));
            // Touching runs merge, so [0, 16[ and a run of 16 at 16 become [0, 32[. An empty run
            // inside a range adds nothing, but one standing apart opens an empty range of its own.
            if (run.address == last.end || (run.length == 0 && run.address < last.end)) {
                last.end += quint64(run.length);
                last.lastRun = i;
                continue;
            }
        }
        ranges.push_back(Range{run.address, run.address + quint64(run.length), i, i});
    }
    return ranges;
}

HexFile HexParser::takeHexFile()
{
    HexFile file;
    file.startSegmentAddress = m_startSegment;
    file.startLinearAddress = m_startLinear;
    const std::vector<Range> ranges = buildRanges();
    if (m_dropped)
        throw IHexRangeError(QStringLiteral("More data than any firmware image holds"));
    file.segments.reserve(ranges.size());
    for (const Range &range : ranges) {
        // Needs no fill: the runs of a range lie end to end and cover it exactly.
        HexSegment segment{quint32(range.start), QByteArray(qsizetype(range.end - range.start), Qt::Uninitialized)};
        char *out = segment.data.data();
        for (size_t i = range.firstRun; i <= range.lastRun; ++i) {
            std::memcpy(out, m_data.constData() + m_runs[i].offset, size_t(m_runs[i].length));
            out += m_runs[i].length;
        }
        file.segments.push_back(std::move(segment));
    }
    m_data.clear();
    return file;
}

HexImage HexParser::takeHexImage(qint64 maxSpan)
{
    // Only a file with no data record at all counts as empty; a lone data record of length 0
    // passes and gives an image of no bytes.
    if (m_runs.empty())
        throw EmptyHexFileError();
    const bool inPlace = m_runsInFileOrderSorted;
    const std::vector<Range> ranges = buildRanges();
    const quint64 base = ranges.front().start;
    const quint64 top = ranges.back().end;
    const quint64 span = top - base;
    // Checked before the image is sized, since two small records far apart could otherwise demand
    // gigabytes of filler.
    if (span > quint64(maxSpan))
        throw IHexRangeError(QStringLiteral("The data spans %1 bytes from 0x%2 to 0x%3, more than the largest "
                                            "firmware image (%4 bytes)")
                                 .arg(span)
                                 .arg(base, 0, 16)
                                 .arg(top, 0, 16)
                                 .arg(maxSpan));
    if (m_dropped)
        throw IHexRangeError(QStringLiteral("More data than any firmware image holds"));

    HexImage image;
    image.baseAddress = quint32(base);
    for (const Range &range : ranges)
        image.segments.emplace_back(quint32(range.start), quint32(range.end - range.start));

    if (inPlace) {
        // Runs are stored in address order, so each moves only towards the end: spread them
        // out from the last one backwards inside the same buffer.
        m_data.resize(std::max<qint64>(qint64(span), m_used));
        char *data = m_data.data();
        qint64 nextStart = qint64(span);
        // Two 16-byte runs at base and base + 256 lie at offsets 0 and 16, with a span of 272. The
        // second moves to 256, then the first stays at 0 and bytes 16 to 255 become 0xFF. Going
        // forwards could overwrite runs not yet moved.
        for (size_t i = m_runs.size(); i-- > 0;) {
            const Run &run = m_runs[i];
            if (run.length == 0)
                continue;
            const qint64 target = qint64(run.address - base);
            // The target is not below the offset, because buildRanges has ruled out overlaps. Old
            // and new places may overlap, hence memmove.
            if (target != run.offset)
                std::memmove(data + target, data + run.offset, size_t(run.length));
            if (target + run.length < nextStart)
                std::memset(data + target + run.length, 0xFF, size_t(nextStart - target - run.length));
            nextStart = std::min(nextStart, target);
        }
        // Happens when an empty record sets the base below the first data, such as one at 0 with
        // data from 16.
        if (nextStart > 0)
            std::memset(data, 0xFF, size_t(nextStart));
        m_data.resize(qint64(span));
        image.bytes = std::move(m_data);
    } else {
        // Out-of-order runs have offsets that no longer rise with the address, so they are copied
        // into a second buffer already filled with the gap value.
        image.bytes = QByteArray(qsizetype(span), char(0xFF));
        char *data = image.bytes.data();
        for (const Run &run : m_runs)
            if (run.length > 0)
                std::memcpy(data + (run.address - base), m_data.constData() + run.offset, size_t(run.length));
    }
    m_data = QByteArray();
    return image;
}

} // namespace hv::firmware
