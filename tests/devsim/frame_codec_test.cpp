/*
 * Checks the frame encoder and the stream reader against one shared table. Encoding must give the
 * listed bytes exactly, and reading those bytes must give back the same commands and payloads
 * however the stream is cut. The last test feeds noise and damage, then counts the reader's events
 * by kind.
 */
#include "devsim/frame_codec.h"

#include <gtest/gtest.h>

namespace hv::devsim {
namespace {

struct WorkedFrame {
    std::uint8_t command;
    const char *payload;
    // Lower case with single spaces, because the encoder test compares it as text with the output
    // of toHex(' ').
    const char *frame;
};

// Frames worked out in the protocol description; the simulator's codec must reproduce them.
const WorkedFrame kWorkedFrames[] = {
    {9, "00", "24 09 01 0a 00 3f 2a"},
    {9, "01", "24 09 01 0a 01 3c a9"},
    {6, "00", "24 06 01 07 00 1e ca"},
    {86, "", "24 56 00 56 74 06"},
    {11, "1a", "24 0b 01 0c 1a f4 eb"},
};

QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

TEST(FrameCodec, EncodesTheWorkedFrames)
{
    for (const auto &worked : kWorkedFrames)
        EXPECT_EQ(FrameCodec::encode(worked.command, hex(worked.payload)).toHex(' '), QByteArray(worked.frame))
            << "command " << int(worked.command);
}

TEST(FrameReader, FindsEveryFrameWhateverTheChunking)
{
    QByteArray stream;
    for (const auto &worked : kWorkedFrames)
        stream += hex(worked.frame);
    // Sizes run from single bytes to the whole stream in one call. Each size gets a new reader, so
    // no half-read frame carries over.
    for (qsizetype chunk = 1; chunk <= stream.size(); ++chunk) {
        FrameReader reader;
        QList<Frame> frames;
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            for (const auto &event : reader.feed(stream.mid(at, chunk))) {
                ASSERT_TRUE(std::holds_alternative<Frame>(event)) << "chunk " << chunk;
                frames.append(std::get<Frame>(event));
            }
        }
        // Fatal on a mismatch, because the loop below indexes the table by frame number.
        ASSERT_EQ(frames.size(), std::ssize(kWorkedFrames)) << "chunk " << chunk;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].command, kWorkedFrames[i].command);
            EXPECT_EQ(frames[i].payload, hex(kWorkedFrames[i].payload));
        }
    }
}

TEST(FrameReader, ResynchronisesAfterNoiseAndDamage)
{
    struct Case {
        const char *name;
        QByteArray stream;
        int skipped;     // bytes reported as noise
        int badHeaders;
        int badCrcs;
    };
    const QByteArray good = hex("24 06 01 07 00 1e ca");
    QByteArray swappedCrc = good;
    std::swap(swappedCrc[5], swappedCrc[6]);
    // In the second case the 7 damaged bytes count as one CRC event plus 6 skipped bytes; in the
    // third, the 2 leading bytes count as one header event plus 1 skipped byte. The reader must
    // therefore give up only the first byte of a bad frame and search on from the next.
    const Case cases[] = {
        // The Basecam probe sends 255 zero bytes before its frame.
        {"zero run before a frame", QByteArray(255, '\0') + good, 255, 0, 0},
        {"swapped CRC then a good frame", swappedCrc + good, 6, 0, 1},
        {"bad header sum hiding a good frame", hex("24 ff") + good, 1, 1, 0},
    };
    for (const Case &c : cases) {
        FrameReader reader;
        int skipped = 0, badHeaders = 0, badCrcs = 0, frames = 0;
        for (const auto &event : reader.feed(c.stream)) {
            if (const auto *s = std::get_if<FrameReader::Skipped>(&event))
                skipped += static_cast<int>(s->count);
            else if (const auto *d = std::get_if<FrameReader::Damaged>(&event))
                (d->badHeader ? badHeaders : badCrcs)++;
            else
                ++frames;
        }
        EXPECT_EQ(frames, 1) << c.name;
        EXPECT_EQ(skipped, c.skipped) << c.name;
        EXPECT_EQ(badHeaders, c.badHeaders) << c.name;
        EXPECT_EQ(badCrcs, c.badCrcs) << c.name;
    }
}

} // namespace
} // namespace hv::devsim
