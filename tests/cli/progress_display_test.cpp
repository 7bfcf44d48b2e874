// What the command line's progress displays print: the piped rule (a line per stage and per
// 10 %), the words of waits, durations, downloads and the whole run's estimate.
#include "cli/flash_progress_line.h"
#include "cli/progress_display.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace hv::cli {
namespace {

using namespace std::chrono_literals;
using services::PrescribedWait;
using services::WaitKind;

// One progress report; percent stays empty for a stage that has no percentages.
struct Item {
    int stage;
    std::optional<int> percent;
};

QStringList taken(const QList<Item> &items)
{
    // The rule remembers what it last let through, so one object has to see the whole sequence in
    // order. The result lists only the items it accepted, as "stage:percent", or "stage:-" without
    // a percentage.
    PipedProgressRule rule;
    QStringList lines;
    for (const Item &item : items)
        if (rule.take(item.stage, item.percent))
            lines << QStringLiteral("%1:%2").arg(item.stage).arg(item.percent ? QString::number(*item.percent) : QStringLiteral("-"));
    return lines;
}

TEST(PipedProgressRule, ALinePerStageAndPerTenPercent)
{
    struct Case {
        const char *name;
        QList<Item> items;
        QStringList lines;
    };
    // A change of stage always prints, even back to an earlier stage, which is why 2:15 appears
    // after 3:0. Within a stage the percentage has to climb far enough above the last printed one:
    // after 0, the values 3 and 9 are dropped and 10 is printed. Skipped steps are not made up, so
    // 20 is followed directly by 55 and then 100. A fall from 80 to 20 prints nothing and does not
    // lower the mark, so 85 is still dropped and 90 is next.
    const Case cases[] = {
        {"every percent of a flash",
         {{0, {}}, {2, 0}, {2, 3}, {2, 9}, {2, 10}, {2, 19}, {2, 20}, {2, 55}, {2, 100}, {4, {}}},
         {"0:-", "2:0", "2:10", "2:20", "2:55", "2:100", "4:-"}},
        {"a stage without percentages repeated", {{1, {}}, {1, {}}, {1, {}}}, {"1:-"}},
        {"writing that starts half-way (after an erase)", {{1, {}}, {2, 50}, {2, 52}, {2, 60}, {2, 61}}, {"1:-", "2:50", "2:60"}},
        {"a percentage that goes back within a stage", {{2, 80}, {2, 20}, {2, 85}, {2, 90}}, {"2:80", "2:90"}},
        {"a stage that comes again after another", {{2, 10}, {3, 0}, {2, 15}}, {"2:10", "3:0", "2:15"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(taken(c.items), c.lines);
    }
    PipedProgressRule rule;
    EXPECT_TRUE(rule.take(2, 80));
    EXPECT_FALSE(rule.take(2, 20));
    // Without the reset a second attempt would stay silent until it passed the 80 % reached by the
    // first.
    rule.reset(); // a new attempt
    EXPECT_TRUE(rule.take(2, 20));
}

// Piped, a flash of 1,000 progress items prints a dozen lines and no carriage return.
TEST(FlashProgressLine, PipedALinePerStageAndTenPercentNeverACarriageReturn)
{
    ::testing::internal::CaptureStdout();
    {
        // False selects the piped form. The enclosing block destroys the line before the output is
        // read, so anything written at destruction would show up in the comparison too.
        FlashProgressLine line(false);
        line.show({flashing::FlashStage::starting, 0.0});
        line.show({flashing::FlashStage::erasing, 0.0});
        // These 1,001 calls must yield just eleven writing lines, from 0 to 100 in steps of ten.
        for (int i = 0; i <= 1000; ++i)
            line.show({flashing::FlashStage::writing, i / 1000.0});
        line.show({flashing::FlashStage::activating, 1.0});
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  Starting...\n  Erasing...\n"
                                                        "  Writing 0%\n  Writing 10%\n  Writing 20%\n  Writing 30%\n"
                                                        "  Writing 40%\n  Writing 50%\n  Writing 60%\n  Writing 70%\n"
                                                        "  Writing 80%\n  Writing 90%\n  Writing 100%\n"
                                                        "  Activating...\n");
}

TEST(ProgressWords, WaitsDurationsDownloadsAndTheEstimate)
{
    struct Case {
        QString text;
        const char *expected;
    };
    // Remaining time is rounded up, so 2001 ms reads 3 s and 800 ms reads 1 s, and a wait does not
    // show zero while time is left. From an hour on the seconds are dropped: 3720 s is 1 h 02 min.
    // Sizes count in thousands. The download rate is cut off, not rounded: 1,200,000 bytes in
    // 1.412 s are about 849.86 kB/s and print as 849. With no elapsed time there is no rate, and
    // with an unknown total the "of" part is left out.
    const Case cases[] = {
        {durationText(0ms), "0 s"},
        {durationText(2001ms), "3 s"},
        {durationText(65s), "1 min 05 s"},
        {durationText(3720s), "1 h 02 min"},
        {waitText({WaitKind::betweenModules, 3000ms}), "pause before the next module, 3 s left"},
        {waitText({WaitKind::betweenAttempts, 1000ms}), "pause before the next attempt, 1 s left"},
        {waitText({WaitKind::switchedOff, 800ms}), "switched off, 1 s left"},
        {waitText({WaitKind::switchingOn, 8000ms}), "switched on, starting up, 8 s left"},
        {waitText({WaitKind::modulesRestarting, 2000ms}), "module restarting, 2 s left"},
        {waitText({WaitKind::controllerRestarting, 3000ms}), "controller restarting into its bootloader, 3 s left"},
        {overallText({42, 65s}), "overall 42%, about 1 min 05 s left"},
        {overallText({100, 0s}), "overall 100%"},
        {byteCountText(999), "999 B"},
        {byteCountText(850'400), "850 kB"},
        {byteCountText(1'234'567), "1.2 MB"},
        {downloadText(QStringLiteral("gcu.bin"), {1'200'000, 3'400'000, 1412ms}), "Downloading gcu.bin 1.2 MB of 3.4 MB, 849 kB/s"},
        {downloadText(QStringLiteral("gcu.bin"), {1'200'000, std::nullopt, 2000ms}), "Downloading gcu.bin 1.2 MB, 600 kB/s"},
        {downloadText(QStringLiteral("gcu.bin"), {4096, 4096, 0ms}), "Downloading gcu.bin 4 kB of 4 kB"},
        // A server's file name cannot move the cursor.
        {downloadText(QStringLiteral("a\rb.bin"), {0, 0, 0ms}), "Downloading a\xef\xbf\xbd" "b.bin 0 B of 0 B"},
    };
    // The comparison is on UTF-8 bytes. The carriage return in the file name comes out as U+FFFD,
    // three bytes, and that literal is split because the following b would otherwise be read as
    // part of the hex escape.
    for (const Case &c : cases)
        EXPECT_EQ(c.text.toStdString(), std::string(c.expected));
    // The anchors allow nothing around the timestamp, which must be in UTC with exactly three
    // fractional digits.
    static const QRegularExpression iso(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));
    EXPECT_TRUE(iso.match(eventTimestamp()).hasMatch()) << eventTimestamp().toStdString();
}

} // namespace
} // namespace hv::cli
