// The two renderings of an update run: lines (with the live line drawn through the console's one
// progress line on a terminal) and one JSON object per line.
#include "cli/console.h"
#include "cli/update_json_reporter.h"
#include "cli/update_text_reporter.h"
#include "registry/target_registration.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace hv::cli {
namespace {

using flashing::FlashStage;
using updator::DeviceProgressEvent;
using updator::DeviceUpdateProgress;
using updator::UpdatorDeviceStage;
using P = registry::HalvorineProjectIds;

DeviceUpdateProgress device(P id, const char *name, UpdatorDeviceStage stage, int attempt = 1)
{
    DeviceUpdateProgress d;
    d.deviceId = id;
    d.name = QString::fromLatin1(name);
    d.stage = stage;
    d.attempt = attempt;
    return d;
}

// Two modules: the first is flashed (a warning arrives meanwhile) and ends, the second fails.
void playRun(UpdateReporter &reporter)
{
    reporter.runEvent(DeviceProgressEvent{{device(P::VLT_GCU_ID, "GCU", UpdatorDeviceStage::inProgress),
                                           device(P::GPM_ID, "Power", UpdatorDeviceStage::queued)}});
    reporter.flashProgress(P::VLT_GCU_ID, {FlashStage::erasing, 0.0});
    reporter.flashProgress(P::VLT_GCU_ID, {FlashStage::writing, 0.3});
    reporter.flashProgress(P::VLT_GCU_ID, {FlashStage::writing, 0.301}); // the same whole percent
    printOut(QStringLiteral("log line"));
    reporter.flashProgress(P::VLT_GCU_ID, {FlashStage::writing, 0.6});
    reporter.runEvent(DeviceProgressEvent{{device(P::VLT_GCU_ID, "GCU", UpdatorDeviceStage::done),
                                           device(P::GPM_ID, "Power", UpdatorDeviceStage::inProgress, 2)}});
    reporter.runEvent(DeviceProgressEvent{{device(P::VLT_GCU_ID, "GCU", UpdatorDeviceStage::done),
                                           device(P::GPM_ID, "Power", UpdatorDeviceStage::error, 2)}});
    reporter.summary(1, 1, 0, 0, 5);
}

TEST(TextUpdateReporter, OnATerminalTheModuleBeingFlashedIsOneLiveLineThatOtherLinesGoAbove)
{
    ::testing::internal::CaptureStdout();
    TextUpdateReporter reporter(true);
    playRun(reporter);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\r[1/2] GCU  Updating"
                   "\r[1/2] GCU  Erasing "
                   "\r[1/2] GCU  Writing 30%"
                   "\r[1/2] GCU  Writing 30%"
                   // a line printed meanwhile takes the live line's place; the live line comes again below it
                   "\rlog line              \n[1/2] GCU  Writing 30%"
                   "\r[1/2] GCU  Writing 60%"
                   // an ended module keeps its last line
                   "\r[1/2] GCU  Done       \n"
                   "\r[2/2] Power  Updating  attempt 2"
                   "\r[2/2] Power  Failed  attempt 2  \n"
                   "1 succeeded, 1 failed, 0 aborted.\n");
}

TEST(TextUpdateReporter, ElsewhereALinePerStageAndTenPercent)
{
    ::testing::internal::CaptureStdout();
    TextUpdateReporter reporter(false);
    playRun(reporter);
    // A module's start shows with its first progress item.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[1/2] GCU  Erasing\n"
                                                        "[1/2] GCU  Writing 30%\n"
                                                        "log line\n"
                                                        "[1/2] GCU  Writing 60%\n"
                                                        "[1/2] GCU  Done\n"
                                                        "[2/2] Power  Failed  attempt 2\n"
                                                        "1 succeeded, 1 failed, 0 aborted.\n");
}

DeviceUpdateProgress sized(P id, const char *name, UpdatorDeviceStage stage)
{
    DeviceUpdateProgress d = device(id, name, stage);
    d.cost.lineBytes = 921600; // 10 s at 921600 baud
    d.cost.bytesPerSecond = 92160;
    if (stage == UpdatorDeviceStage::inProgress)
        d.progress = flashing::FlashProgress{};
    return d;
}

// Piped, with the modules' sizes known: every module line tells the whole run's percentage and
// time left (two modules of 10 s, a 3 s pause, a 13.5 s restart), the pause and the restart's
// waits each have one line naming them, never a carriage return.
TEST(TextUpdateReporter, PipedTheRunsEstimateAndALinePerWait)
{
    using Q = UpdatorDeviceStage;
    ::testing::internal::CaptureStdout();
    TextUpdateReporter reporter(false);
    reporter.runWaits(std::chrono::milliseconds(3000), std::chrono::milliseconds(13500));
    reporter.runEvent(DeviceProgressEvent{{sized(P::VLT_GCU_ID, "GCU", Q::inProgress), sized(P::GPM_ID, "Power", Q::queued)}});
    for (int i = 0; i <= 100; ++i)
        reporter.flashProgress(P::VLT_GCU_ID, {FlashStage::writing, i / 100.0});
    // As the run sends them: the module's end, then the pause's start.
    reporter.runEvent(DeviceProgressEvent{{sized(P::VLT_GCU_ID, "GCU", Q::done), sized(P::GPM_ID, "Power", Q::queued)}});
    reporter.runEvent(DeviceProgressEvent{{sized(P::VLT_GCU_ID, "GCU", Q::done), sized(P::GPM_ID, "Power", Q::queued)},
                                          std::nullopt, std::chrono::milliseconds(3000)});
    reporter.waitStarted({services::WaitKind::betweenModules, std::chrono::milliseconds(3000)});
    reporter.runEvent(DeviceProgressEvent{{sized(P::VLT_GCU_ID, "GCU", Q::done), sized(P::GPM_ID, "Power", Q::done)}});
    reporter.info(QStringLiteral("Restarting the product to read back the versions..."), QStringLiteral("refresh"));
    reporter.waitStarted({services::WaitKind::switchedOff, std::chrono::milliseconds(1000)});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[1/2] GCU  Starting  (overall 0%, about 37 s left)\n"
                   "[1/2] GCU  Writing 0%  (overall 0%, about 37 s left)\n"
                   "[1/2] GCU  Writing 10%  (overall 2%, about 36 s left)\n"
                   "[1/2] GCU  Writing 20%  (overall 5%, about 35 s left)\n"
                   "[1/2] GCU  Writing 30%  (overall 8%, about 34 s left)\n"
                   "[1/2] GCU  Writing 40%  (overall 10%, about 33 s left)\n"
                   "[1/2] GCU  Writing 50%  (overall 13%, about 32 s left)\n"
                   "[1/2] GCU  Writing 60%  (overall 16%, about 31 s left)\n"
                   "[1/2] GCU  Writing 70%  (overall 19%, about 30 s left)\n"
                   "[1/2] GCU  Writing 80%  (overall 21%, about 29 s left)\n"
                   "[1/2] GCU  Writing 90%  (overall 24%, about 28 s left)\n"
                   "[1/2] GCU  Writing 100%  (overall 27%, about 27 s left)\n"
                   "[1/2] GCU  Done\n"
                   "  pause before the next module, 3 s left  (overall 27%, about 27 s left)\n"
                   "[2/2] Power  Done\n"
                   "Restarting the product to read back the versions...\n"
                   "  switched off, 1 s left  (overall 63%, about 14 s left)\n");
}

// A release name or server text with a line break cannot print a line of its own that passes for
// the tool's (a forged summary line in a bench's piped output).
TEST(TextUpdateReporter, OutsideTextStaysOnItsOwnLine)
{
    TextUpdateReporter reporter(false);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    reporter.info(QStringLiteral("Release: x\nvoran /dev/ttyUSB7: Summary: updated (demo)"), QStringLiteral("release"));
    reporter.error(QStringLiteral("could not load the release: 500 \r\nError: forged"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "Release: x\xef\xbf\xbdvoran /dev/ttyUSB7: Summary: updated (demo)\n");
    EXPECT_EQ(err, "Error: could not load the release: 500 \xef\xbf\xbd\xef\xbf\xbd" "Error: forged\n");
}

TEST(JsonUpdateReporter, OneObjectPerEventAndOneFlashObjectPerWholePercent)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    JsonUpdateReporter reporter;
    reporter.error(QStringLiteral("no complete product found."));
    playRun(reporter);
    reporter.summary(1, 0, 0, 2, 5);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: no complete product found.\n");
    QStringList events;
    QStringList flashes;
    QList<QJsonObject> summaries;
    for (const QString &line : QString::fromStdString(::testing::internal::GetCapturedStdout()).split('\n', Qt::SkipEmptyParts)) {
        if (line == QStringLiteral("log line"))
            continue;
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        events << object.value("event").toString();
        // Every object says when it was written, to the millisecond, in UTC.
        static const QRegularExpression iso(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));
        EXPECT_TRUE(iso.match(object.value("timestamp").toString()).hasMatch()) << line.toStdString();
        if (object.value("event") == QStringLiteral("flash"))
            flashes << QStringLiteral("%1 %2 %3").arg(object.value("stage").toString()).arg(object.value("percent").toInt())
                           .arg(object.value("attempt").toInt());
        if (object.value("event") == QStringLiteral("summary"))
            summaries << object;
    }
    EXPECT_EQ(events, QStringList({"error", "progress", "flash", "flash", "flash", "progress", "progress", "summary", "summary"}));
    EXPECT_EQ(flashes, QStringList({"Erasing 0 1", "Writing 30 1", "Writing 60 1"}));
    ASSERT_EQ(summaries.size(), 2);
    EXPECT_EQ(summaries[0].value("message").toString(), QStringLiteral("1 succeeded, 1 failed, 0 aborted."));
    EXPECT_EQ(summaries[1].value("message").toString(), QStringLiteral("1 succeeded, 0 failed, 0 aborted, 2 not read back."));
    EXPECT_EQ(summaries[1].value("notReadBack").toInt(), 2);
    EXPECT_EQ(summaries[1].value("exitCode").toInt(), 5);
}

} // namespace
} // namespace hv::cli
