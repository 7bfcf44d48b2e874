/*
 * Images with a valid identification header are built in memory, cut into segments and given
 * directly to a receiver, with no process or serial line between. Segments have to arrive in
 * order, sector after sector, and an activation then closes the download and yields the image and
 * its version. One test follows that path for four image layouts. The other two each break one
 * rule at a time and compare the refusal code, using a new receiver for every case so that no
 * download state carries over.
 */
#include "devsim/flash_receiver.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

namespace hv::devsim {
namespace {

constexpr int kDisplay = 1, kGcu = 2, kDisplayAssets = 9, kSerialAdapter = 28;

// An image with a valid identification header at `headerAt`.
QByteArray makeImage(qsizetype size, qsizetype headerAt, int target, quint16 fwVersion, int minorRev = 0, int rc = 0)
{
    // The header takes 32 bytes, so headerAt + 32 must not exceed the size. The filler repeats
    // every 251 bytes, which matches neither the segment nor the sector sizes, so swapped or
    // repeated pieces change the image.
    QByteArray image(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        image[i] = static_cast<char>((i * 7) % 251);
    char *h = image.data() + headerAt;
    qToLittleEndian<quint32>(0x444C4944, h);
    qToLittleEndian<quint16>(1, h + 4);
    qToLittleEndian<quint16>(32, h + 6);
    qToLittleEndian<quint16>(1, h + 8);
    // With 0 here the version carries no release candidate; with 1 the rc field counts, even when
    // it is 0.
    qToLittleEndian<quint16>(static_cast<quint16>(minorRev), h + 10);
    qToLittleEndian<quint16>(static_cast<quint16>(rc), h + 17);
    h[21] = static_cast<char>(target);
    qToLittleEndian<quint16>(fwVersion, h + 22);
    qToLittleEndian<quint32>(0x08000000, h + 24);
    qToLittleEndian<quint32>(0x08000000 + static_cast<quint32>(size) - 4, h + 28);
    return image;
}

QByteArray segment(quint32 sectorLength, quint32 offset, quint32 index, int target, const QByteArray &data,
                   int lengthField = -1)
{
    // A negative lengthField stands for the true data size; any other value is written as given,
    // so that a case can announce 232 bytes and send 228.
    QByteArray payload(16, '\0');
    qToLittleEndian<quint32>(sectorLength, payload.data());
    qToLittleEndian<quint32>(offset, payload.data() + 4);
    qToLittleEndian<quint32>(index, payload.data() + 8);
    payload[12] = static_cast<char>(target);
    qToLittleEndian<quint16>(static_cast<quint16>(lengthField < 0 ? data.size() : lengthField), payload.data() + 14);
    return payload + data;
}

// Cuts an image the way the tool does: sectors by the given sizes, 232-byte segments.
std::vector<QByteArray> segmentsOf(const QByteArray &image, const std::vector<quint32> &sectorSizes, int target)
{
    std::vector<QByteArray> out;
    qsizetype at = 0;
    for (quint32 index = 0; at < image.size(); ++index) {
        // Sizes are reused in turn when there are more sectors than entries, and the last sector
        // shrinks to what is left: 40000 bytes at 16384 give 16384, 16384 and 7232.
        const auto sectorLength = static_cast<quint32>(std::min<qsizetype>(sectorSizes[index % sectorSizes.size()], image.size() - at));
        for (quint32 offset = 0; offset < sectorLength;) {
            // Rounding 234 down to a multiple of 4 gives 232. A rest below 4 bytes would round to
            // 0 and never be sent, so it goes out as it is: 1026 bytes become four segments of
            // 232, one of 96 and one of 2.
            quint32 n = std::min<quint32>(sectorLength - offset, 234) & ~3U;
            if (n == 0)
                n = sectorLength - offset;
            out.push_back(segment(sectorLength, offset, index, target, image.mid(at + offset, n)));
            offset += n;
        }
        at += sectorLength;
    }
    return out;
}

QByteArray activation(quint32 length, int target)
{
    QByteArray payload(5, '\0');
    qToLittleEndian<quint32>(length, payload.data());
    payload[4] = static_cast<char>(target);
    return payload;
}

QByteArray padded16(QByteArray image)
{
    // The outer remainder keeps a size that is already a multiple of 16 from growing by another
    // 16. 8200 bytes become 8208, and 1002 become 1008.
    image.append(QByteArray((16 - image.size() % 16) % 16, '\xFF'));
    return image;
}

FlashReceiver receiver()
{
    // Stands in for the modules behind a port: targets outside these four, such as 99, have no
    // module.
    return FlashReceiver([](int t) { return t == kDisplay || t == kGcu || t == kDisplayAssets || t == kSerialAdapter; });
}

TEST(FlashReceiver, ReassemblesImagesOfEveryLayoutAndTakesTheirVersion)
{
    struct Case {
        const char *name;
        int target;
        QByteArray image;       // as the tool loaded it
        QByteArray transferred; // after the layout's padding
        std::vector<quint32> sectors;
        ImageVersion version;
    };
    // The version words unpack as major << 13 | minor << 5 | patch: 0x2080 is 1.4.0, 0x2043 is
    // 1.2.3, 0x0120 is 0.9.0 and 0x4001 is 2.0.1.
    const QByteArray main = makeImage(40000, 504, kGcu, 0x2080, 1, 2);
    const QByteArray display = makeImage(8200, 620, kDisplay, 0x2043);
    const QByteArray small = makeImage(1002, 600, kSerialAdapter, 0x0120, 1, 0);
    const QByteArray assets = makeImage(1026, 0, kDisplayAssets, 0x4001);
    const Case cases[] = {
        {"main, three sectors, rc 2", kGcu, main, main, {16384, 16384, 16384, 16384, 65536}, {1, 4, 0, 2}},
        {"display, padded into a 16-byte sector", kDisplay, display, padded16(display), {8192}, {1, 2, 3, std::nullopt}},
        {"small, padded into one short sector", kSerialAdapter, small, padded16(small), {8192}, {0, 9, 0, 0}},
        {"assets, unpadded, 2-byte last segment", kDisplayAssets, assets, assets, {65536}, {2, 0, 1, std::nullopt}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlashReceiver flash = receiver();
        const auto segments = segmentsOf(c.transferred, c.sectors, c.target);
        qsizetype at = 0;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const auto result = flash.segment(segments[i]);
            const quint32 sectorLength = qFromLittleEndian<quint32>(segments[i].constData());
            // Offset plus data length, the data being whatever follows the 16-byte header. When it
            // reaches the sector length, the answer must change from rxOk to sectorCplt.
            const quint32 end = qFromLittleEndian<quint32>(segments[i].constData() + 4) + (segments[i].size() - 16);
            ASSERT_EQ(result.code, end == sectorLength ? DlCode::sectorCplt : DlCode::rxOk) << "segment " << i << ": "
                                                                                           << result.detail.toStdString();
            EXPECT_EQ(result.startsFlash, i == 0);
            at += segments[i].size() - 16;
        }
        ASSERT_EQ(at, c.transferred.size());
        // Announces the length before padding, so the receiver has to cut the padding off again:
        // for the display 8208 bytes arrive and 8200 must come back.
        const auto done = flash.activate(activation(static_cast<quint32>(c.image.size()), c.target));
        ASSERT_EQ(done.code, DlCode::activating) << done.detail.toStdString();
        EXPECT_EQ(done.image, c.image);
        ASSERT_TRUE(done.version);
        EXPECT_EQ(done.version->major, c.version.major);
        EXPECT_EQ(done.version->minor, c.version.minor);
        EXPECT_EQ(done.version->patch, c.version.patch);
        EXPECT_EQ(done.version->releaseCandidate, c.version.releaseCandidate);
        EXPECT_FALSE(flash.active());
    }
}

TEST(FlashReceiver, RefusesSegmentsAModuleWouldRefuse)
{
    const QByteArray data(232, 'x');
    // A complete first sector of full size, so that the skipped index is the one thing wrong with
    // the segment after it.
    const QByteArray fullSector0 = makeImage(16384, 504, kGcu, 1);
    std::vector<QByteArray> sector0 = segmentsOf(fullSector0, {16384}, kGcu);
    struct Case {
        const char *name;
        std::vector<QByteArray> before; // accepted first
        QByteArray segment;
        DlCode expected;
    };
    // Where a segment breaks two rules, the expected code also pins the order of the checks:
    // offset 230 is unaligned and is not the next byte either, yet it must answer
    // invalidSectorHeader and not missedBytes.
    const Case cases[] = {
        {"no download in progress", {}, segment(16384, 232, 0, kGcu, data), DlCode::downloadNotActive},
        {"length field disagrees with the data", {}, segment(16384, 0, 0, kGcu, data.left(228), 232), DlCode::serialPacketLengthInvalid},
        {"more than 234 data bytes", {}, segment(16384, 0, 0, kGcu, QByteArray(236, 'x')), DlCode::serialPacketLengthInvalid},
        {"no module for the target", {}, segment(16384, 0, 0, 99, data), DlCode::invalidTarget},
        {"sector bigger than the module's", {}, segment(20000, 0, 0, kGcu, data), DlCode::sectorSizeInvalid},
        {"unaligned length inside the sector", {}, segment(16384, 0, 0, kGcu, data.left(230)), DlCode::invalidSectorHeader},
        {"unaligned offset", {segment(16384, 0, 0, kGcu, data)}, segment(16384, 230, 0, kGcu, data), DlCode::invalidSectorHeader},
        {"bytes missed", {segment(16384, 0, 0, kGcu, data)}, segment(16384, 464, 0, kGcu, data), DlCode::missedBytes},
        {"sector length changes", {segment(16384, 0, 0, kGcu, data)}, segment(8192, 232, 0, kGcu, data), DlCode::sectorSizeInvalid},
        {"target changes", {segment(16384, 0, 0, kGcu, data)}, segment(16384, 232, 0, kDisplay, data), DlCode::invalidTarget},
        {"next sector before this one is complete", {segment(16384, 0, 0, kGcu, data)}, segment(16384, 0, 1, kGcu, data), DlCode::invalidSector},
        {"segment runs past the sector", {}, segment(200, 0, 0, kGcu, data), DlCode::sectorSizeInvalid},
        {"sector index skipped", sector0, segment(16384, 0, 2, kGcu, data), DlCode::invalidSector},
        {"sector after a short (last) one", {segment(232, 0, 0, kGcu, data)}, segment(16384, 0, 1, kGcu, data), DlCode::invalidSector},
    };
    for (const Case &c : cases) {
        FlashReceiver flash = receiver();
        // Setup segments must be taken, or the case would be refused for the wrong reason. The
        // comparison relies on rxOk and sectorCplt being the lowest codes.
        for (const QByteArray &ok : c.before)
            ASSERT_LE(flash.segment(ok).code, DlCode::sectorCplt) << c.name;
        EXPECT_EQ(flash.segment(c.segment).code, c.expected) << c.name;
    }
}

TEST(FlashReceiver, RefusesActivationsAModuleWouldRefuse)
{
    const QByteArray good = makeImage(1024, 504, kGcu, 0x2080);
    QByteArray badSignature = good;
    // Spoils the first byte of the header, which starts at 504. The transfer itself goes through,
    // so the fault surfaces at activation.
    badSignature[504] = 'X';
    struct Case {
        const char *name;
        QByteArray image;
        qsizetype sent;     // bytes of the image sent as segments (whole sectors of 1024)
        quint32 length;     // announced in the activate command
        DlCode expected;
    };
    // Padding to 16 adds at most 15 bytes, so 1000 announced against 1024 received cannot be
    // explained by it. In the incomplete case the announced 464 equals what was sent, leaving the
    // unfinished sector as the reason for refusal.
    const Case cases[] = {
        {"nothing downloaded", good, 0, 1024, DlCode::downloadNotActive},
        {"longer than what arrived", good, 1024, 1028, DlCode::missedBytes},
        {"far shorter than what arrived", good, 1024, 1000, DlCode::sectorSizeInvalid},
        {"sector incomplete", good, 464, 464, DlCode::missedBytes},
        {"header signature broken", badSignature, 1024, 1024, DlCode::invalidHdrSig},
    };
    for (const Case &c : cases) {
        FlashReceiver flash = receiver();
        const auto segments = segmentsOf(c.image, {1024}, kGcu);
        qsizetype sent = 0;
        // Stops once the wanted number of bytes has gone out: 0 sends nothing, 464 sends two
        // segments and 1024 sends all five.
        for (std::size_t i = 0; i < segments.size() && sent < c.sent; ++i) {
            flash.segment(segments[i]);
            sent += segments[i].size() - 16;
        }
        EXPECT_EQ(flash.activate(activation(c.length, kGcu)).code, c.expected) << c.name;
    }
}

} // namespace
} // namespace hv::devsim
