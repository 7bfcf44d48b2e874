// The update progress dialog over sequences of update run events: derived conditions, titles,
// bodies, the status panel, the current module and the one flash progress stream it follows,
// the elapsed clock, summaries with plurals, prompts, abort, the log export and closing.
#include "services/unsafe_section.h"
#include "ui/ui_test_support.h"

#include "ui/product/update_progress_dialog_model.h"

namespace hv::ui {
namespace {

using namespace std::chrono_literals;
using flashing::FlashProgress;
using flashing::FlashStage;
using registry::HalvorineProjectIds;
using updator::DeviceProgressEvent;
using updator::DeviceUpdateProgress;
using updator::DownloadStageEvent;
using updator::UpdateRunEvent;
using Body = UpdateProgressDialogModel::Body;
using Panel = UpdateProgressDialogModel::Panel;
using updator::UpdatorDeviceStage;
using updator::UpdatorDownloadStage;
using updator::UserPromptEvent;
using S = UpdatorDeviceStage;

// These ids stand, in this order, for the first, second and third entry of a list built by
// modules(). A flashProgress call for kGpm therefore speaks about the second row.
constexpr HalvorineProjectIds kGcu = HalvorineProjectIds::VLT_GCU_ID;
constexpr HalvorineProjectIds kGpm = HalvorineProjectIds::GPM_ID;
constexpr HalvorineProjectIds kRadio = HalvorineProjectIds::GIMBAL_WIRELESS_ID;

// Builds a device list event from stage and attempt pairs. The position of a pair picks its id and
// name, so {{S::done, 1}, {S::queued, 1}} is a finished Gimbal Control Unit followed by a queued
// Gimbal Power Module. An empty list gives an event without devices. At most three pairs may be
// passed, because i indexes the two parallel arrays without a bounds check.
DeviceProgressEvent modules(std::initializer_list<std::pair<S, int>> stages)
{
    const HalvorineProjectIds ids[] = {kGcu, kGpm, kRadio};
    const char *names[] = {"Gimbal Control Unit", "Gimbal Power Module", "Wireless Radio - Gimbal"};
    DeviceProgressEvent event;
    int i = 0;
    for (const auto &[stage, attempt] : stages) {
        DeviceUpdateProgress device;
        device.deviceId = ids[i];
        device.name = QString::fromLatin1(names[i]);
        device.stage = stage;
        device.attempt = attempt;
        event.devices.append(device);
        ++i;
    }
    return event;
}

// The model reaches its surroundings through callbacks, and this fixture answers them from its own
// fields: aborts counts abort requests, logPath decides how the log export ends, and now is the
// model's clock. The callbacks capture the fixture, so a model has to be gone before it; the tests
// keep theirs in a local variable.
class DialogTest : public ::testing::Test {
protected:
    std::unique_ptr<UpdateProgressDialogModel> dialog()
    {
        // The core application has to exist before the model, since Qt timers and queued calls are
        // delivered through its event loop.
        testing::ensureCoreApplication();
        // The clock callback reads now at the time of each call, so a test moves the model's time
        // by adding to the field after the dialog has been built.
        return std::make_unique<UpdateProgressDialogModel>([this] { ++aborts; }, [this] { return saveLog(); }, notifications,
                                                           [this] { return now; });
    }
    QString saveLog()
    {
        // An empty logPath plays the export that fails. The exception ends inside downloadLog(),
        // which turns it into an error banner with a text of its own, not the one thrown here.
        if (!logPath)
            throw hv::Error(QStringLiteral("no Downloads folder"));
        return *logPath;
    }
    NotificationService notifications;
    // Starts at the clock's zero point and moves only where a test adds to it, so elapsed times
    // and countdowns can be compared exactly, without sleeping.
    std::chrono::steady_clock::time_point now{};
    int aborts = 0;
    std::optional<QString> logPath = QStringLiteral("/home/crew/Downloads/halvorine_log.txt");
};

TEST_F(DialogTest, DerivedConditionsTitlesAndPanelsFollowTheEvents)
{
    // Each case gives the events to send and what the dialog must then show. The abort flag is
    // applied before the first event, and text is compared with whichever getter fits the expected
    // panel and body.
    const struct {
        const char *what;
        QList<UpdateRunEvent> events;
        bool abort;
        bool finished, downloading, running;
        QString title;
        UpdateProgressDialogModel::Body body;
        UpdateProgressDialogModel::Panel panel;
        QString text;
        bool done, downloadLog, abortButton;
    } cases[] = {
        {"before any event", {}, false, false, true, false, "Update in Progress", Body::Downloading, Panel::None,
         "Downloading firmware files", false, false, false},
        {"downloading three files", {DownloadStageEvent{UpdatorDownloadStage::downloading, 3}}, false, false, true, false,
         "Update in Progress", Body::Downloading, Panel::None, "Downloading 3 firmware files", false, false, false},
        {"one file", {DownloadStageEvent{UpdatorDownloadStage::starting, 1}}, false, false, true, false, "Update in Progress",
         Body::Downloading, Panel::None, "Downloading 1 firmware file", false, false, false},
        {"downloads complete, no list yet", {DownloadStageEvent{UpdatorDownloadStage::complete, 2}}, false, false, false, false,
         "Update in Progress", Body::Explanation, Panel::Progress, "Keep the product powered and connected until all updates finish.",
         false, false, false},
        {"aborting before the list", {DownloadStageEvent{UpdatorDownloadStage::downloading, 2}}, true, false, false, false,
         "Aborting Update", Body::Explanation, Panel::Progress, "Cancelling the current update. Keep the device connected.", false,
         false, true},
        {"list while a download is still running", {DownloadStageEvent{UpdatorDownloadStage::downloading, 2}, modules({{S::queued, 1}})},
         false, false, true, true, "Update in Progress", Body::Downloading, Panel::None, "Downloading 2 firmware files", false, false, true},
        {"flashing the first of two", {DownloadStageEvent{UpdatorDownloadStage::complete, 2}, modules({{S::inProgress, 1}, {S::queued, 1}})},
         false, false, false, true, "Update in Progress", Body::Modules, Panel::Progress, "Updating Gimbal Control Unit", false, false, true},
        {"all done", {modules({{S::done, 1}, {S::done, 2}})}, false, true, false, false, "Update Complete", Body::Modules,
         Panel::Summary, "2 devices updated successfully.", true, false, false},
        {"one done: singular", {modules({{S::done, 1}})}, false, true, false, false, "Update Complete", Body::Modules, Panel::Summary,
         "1 device updated successfully.", true, false, false},
        {"one failure among three", {modules({{S::done, 1}, {S::error, 4}, {S::done, 1}})}, false, true, false, false,
         "Update Complete", Body::Modules, Panel::Summary, "2 succeeded, 1 failed, 0 aborted.", true, true, false},
        {"aborted run ends: title stays", {modules({{S::done, 1}, {S::aborted, 1}, {S::aborted, 1}})}, true, true, false, false,
         "Aborting Update", Body::Modules, Panel::Summary, "1 succeeded, 0 failed, 2 aborted.", true, true, false},
        {"abort while the second runs", {modules({{S::done, 1}, {S::inProgress, 1}, {S::queued, 1}})}, true, false, false,
         false, "Aborting Update", Body::Modules, Panel::Progress, "Updating Gimbal Power Module", false, false, true},
        {"a prompt", {modules({{S::waitingForUser, 1}}), UserPromptEvent{QStringLiteral("Connect only the pan wheel."), {}}},
         false, false, false, true, "Update in Progress", Body::Modules, Panel::Action, "Connect only the pan wheel.", false, false, true},
        {"the next list clears the prompt", {UserPromptEvent{QStringLiteral("x"), {}}, modules({{S::inProgress, 2}})}, false,
         false, false, true, "Update in Progress", Body::Modules, Panel::Progress, "Updating Gimbal Control Unit \u2022 Attempt 2",
         false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh dialog per case keeps prompts, aborts and earlier lists from leaking into the
        // next one. An abort comes before the events, so the title "Aborting Update" has to
        // survive the later lists, even the one that ends the run.
        auto d = dialog();
        if (c.abort)
            d->abortUpdate();
        for (const UpdateRunEvent &e : c.events)
            d->runEvent(e);
        // The three conditions are derived separately and don't exclude each other. A list that
        // arrives during a download makes downloading and running both true, while an abort with a
        // module still in progress leaves all three false: no longer running, but not finished
        // until each module has an end stage.
        EXPECT_EQ(d->finished(), c.finished);
        EXPECT_EQ(d->downloading(), c.downloading);
        EXPECT_EQ(d->running(), c.running);
        EXPECT_EQ(d->title(), c.title);
        EXPECT_EQ(d->body(), c.body);
        EXPECT_EQ(d->panel(), c.panel);
        // The panel is asked before the body, because the summary and action cases also have
        // Body::Modules and would otherwise fall through to the progress heading. "aborting before
        // the list" has Panel::Progress with Body::Explanation, so it is compared with
        // explanation().
        const QString shown = c.panel == Panel::Summary ? d->summaryText()
                            : c.panel == Panel::Action ? d->actionText()
                            : c.body == Body::Downloading ? d->downloadText()
                            : c.body == Body::Explanation ? d->explanation()
                                                                   : d->progressHeading();
        EXPECT_EQ(shown, c.text);
        // In the table Done goes with a finished run, and the log button with a finished run that
        // has a failed or aborted module. The abort button needs an unfinished run with a device
        // list; the exception is a run already being aborted, which shows it before any list.
        EXPECT_EQ(d->showDone(), c.done);
        EXPECT_EQ(d->showDownloadLog(), c.downloadLog);
        EXPECT_EQ(d->showAbort(), c.abortButton);
    }
}

TEST(UpdateProgressTexts, StageElapsedAndSummaryTexts)
{
    using D = UpdateProgressDialogModel;
    // Only writing and verifying show a percentage; starting at 0.3 stays "Starting...". The
    // fraction is rounded and held between 0 and 100: 0.426 gives 43, 0.995 gives 100, 1.7 is cut
    // to 100 and -0.2 is raised to 0.
    const std::pair<std::optional<FlashProgress>, QString> stages[] = {
        {std::nullopt, "Waiting for flash progress..."}, {FlashProgress{FlashStage::starting, 0.3}, "Starting..."},
        {FlashProgress{FlashStage::erasing, 0.5}, "Erasing..."}, {FlashProgress{FlashStage::writing, 0.426}, "Writing 43%"},
        {FlashProgress{FlashStage::writing, 1.7}, "Writing 100%"}, {FlashProgress{FlashStage::verifying, -0.2}, "Verifying 0%"},
        {FlashProgress{FlashStage::verifying, 0.995}, "Verifying 100%"}, {FlashProgress{FlashStage::activating, 1}, "Activating..."},
    };
    for (const auto &[progress, text] : stages)
        EXPECT_EQ(D::flashStageText(progress), text);
    // Zero seconds gives an empty text, so no "0s" flashes up when a module starts. Minutes do not
    // roll over into hours: 3725 s is 62 times 60 plus 5, hence "62m 5s".
    const std::pair<std::chrono::seconds, QString> elapsed[] = {{0s, ""}, {1s, "1s"}, {59s, "59s"}, {60s, "1m 0s"},
                                                                 {61s, "1m 1s"}, {3725s, "62m 5s"}};
    for (const auto &[seconds, text] : elapsed)
        EXPECT_EQ(D::elapsedText(seconds), text) << seconds.count();
    // One failed or aborted module is enough to switch from the success sentence to the three
    // counts and to set the red flag. The success sentence is singular for exactly 1, so 0 takes
    // the plural.
    const struct {
        int done, failed, aborted;
        QString text;
        bool red;
    } summaries[] = {{1, 0, 0, "1 device updated successfully.", false}, {3, 0, 0, "3 devices updated successfully.", false},
                     {0, 0, 0, "0 devices updated successfully.", false}, {2, 1, 0, "2 succeeded, 1 failed, 0 aborted.", true},
                     {0, 0, 3, "0 succeeded, 0 failed, 3 aborted.", true}};
    for (const auto &s : summaries)
        EXPECT_EQ(D::summary(s.done, s.failed, s.aborted), std::make_pair(s.text, s.red));
    // currentIndex() prefers a module in progress, even behind a queued one: done, queued,
    // inProgress gives 2. Without one it takes the first queued module, and a module waiting for
    // the user does not count as in progress, so waitingForUser, queued gives 1. Done and error
    // alone give 1, the last entry, and an empty list gives -1.
    const struct {
        DeviceProgressEvent event;
        int current;
    } choices[] = {{modules({}), -1}, {modules({{S::done, 1}, {S::queued, 1}, {S::inProgress, 1}}), 2},
                   {modules({{S::done, 1}, {S::queued, 1}, {S::queued, 1}}), 1}, {modules({{S::done, 1}, {S::error, 1}}), 1},
                   {modules({{S::waitingForUser, 1}, {S::queued, 1}}), 1}};
    for (const auto &c : choices)
        EXPECT_EQ(D::currentIndex(c.event.devices), c.current);
}

TEST_F(DialogTest, FollowsOneFlashStreamAndOneClockAtATime)
{
    auto d = dialog();
    // A module going into progress starts the clock at once. Until its first flash event there is
    // no fraction to draw, so the bar is indeterminate and the stage line says that it waits.
    d->runEvent(modules({{S::inProgress, 1}, {S::queued, 1}}));
    EXPECT_TRUE(d->clockRunning());
    EXPECT_EQ(d->stageText(), QStringLiteral("Waiting for flash progress..."));
    EXPECT_TRUE(d->progressIndeterminate());
    // The second row is still queued, so its event must not reach the bar. If it did, the 0.9
    // would be shown under the first module's name.
    d->flashProgress(kGpm, {FlashStage::writing, 0.9});
    EXPECT_FALSE(d->currentFlash()) << "progress of a module that is not the current one is not followed";
    d->flashProgress(kGcu, {FlashStage::writing, 0.25});
    EXPECT_EQ(d->stageText(), QStringLiteral("Writing 25%"));
    EXPECT_FALSE(d->progressIndeterminate());
    EXPECT_DOUBLE_EQ(d->progressValue(), 0.25);

    // No time has passed since the module started, so the tick leaves 0 s, which elapsedText()
    // renders as nothing.
    d->tick();
    EXPECT_EQ(d->elapsedText(), QString()) << "nothing before the first second";
    now += 59s;
    d->tick();
    EXPECT_EQ(d->elapsedText(), QStringLiteral("59s"));
    // 59 s plus 2 s is 61 s, which takes the text across the minute boundary.
    now += 2s;
    d->tick();
    EXPECT_EQ(d->elapsedText(), QStringLiteral("1m 1s"));

    // The same module and attempt again: the stream and clock go on.
    d->runEvent(modules({{S::inProgress, 1}, {S::queued, 1}}));
    // Lists can repeat while a module runs. What identifies a stream is the module together with
    // its attempt, and both are unchanged here, so the 61 s and the last flash event stay.
    EXPECT_EQ(d->elapsed(), 61s);
    EXPECT_TRUE(d->currentFlash());
    // A retry is a new stream: the clock starts again from 0.
    d->runEvent(modules({{S::inProgress, 2}, {S::queued, 1}}));
    EXPECT_EQ(d->elapsed(), 0s);
    // The 25 % of the first attempt is dropped with its stream. Otherwise the second attempt would
    // open with a fraction it has not reached.
    EXPECT_FALSE(d->currentFlash());
    EXPECT_EQ(d->progressHeading(), QStringLiteral("Updating Gimbal Control Unit \u2022 Attempt 2"));
    // 66 s have passed since the first attempt began, but the clock counts from the event that
    // brought attempt 2, so it reads 5 s.
    now += 5s;
    d->tick();
    EXPECT_EQ(d->elapsedText(), QStringLiteral("5s"));
    // The module ends: the stream is cancelled, the clock stops.
    d->runEvent(modules({{S::done, 2}, {S::queued, 1}}));
    EXPECT_FALSE(d->clockRunning());
    EXPECT_EQ(d->elapsed(), 0s);
    // The first module was followed until the list above marked it done. A late event for it must
    // not bring its stream back now that the second module is next.
    d->flashProgress(kGcu, {FlashStage::writing, 0.5});
    EXPECT_FALSE(d->currentFlash()) << "an ended stream is not followed";
    EXPECT_EQ(d->progressHeading(), QStringLiteral("Next: Gimbal Power Module"));
    // Putting the second module into progress opens a stream for it, so the same kind of event
    // that was ignored near the start of this test is now taken.
    d->runEvent(modules({{S::done, 2}, {S::inProgress, 1}}));
    d->flashProgress(kGpm, {FlashStage::verifying, 0.5});
    EXPECT_EQ(d->stageText(), QStringLiteral("Verifying 50%"));
    // With the last module done the run counts as finished, which swaps the progress panel for the
    // summary and leaves no clock running.
    d->runEvent(modules({{S::done, 2}, {S::done, 1}}));
    EXPECT_EQ(d->panel(), Panel::Summary);
    EXPECT_FALSE(d->clockRunning());
}

// The pause between modules: the heading names the next module, the stage line counts down, the
// row stays "Queued" until that module's flash starts.
TEST_F(DialogTest, ThePauseBetweenModulesNamesTheNextAndCountsDown)
{
    auto d = dialog();
    d->runEvent(modules({{S::inProgress, 1}, {S::queued, 1}}));
    // The current module moves on to the queued one as soon as the first is done. This list
    // carries no pause length, so there is nothing to count down and the line reads "Starting...".
    d->runEvent(modules({{S::done, 1}, {S::queued, 1}}));
    EXPECT_EQ(d->progressHeading(), QStringLiteral("Next: Gimbal Power Module"));
    EXPECT_EQ(d->stageText(), QStringLiteral("Starting..."));
    DeviceProgressEvent pause = modules({{S::done, 1}, {S::queued, 1}});
    // The pause travels as a field of an otherwise identical device list. The countdown runs from
    // the arrival of that event, and it uses the same clock and tick() as the elapsed time.
    pause.pauseBeforeNext = 3000ms;
    d->runEvent(pause);
    EXPECT_TRUE(d->clockRunning());
    EXPECT_EQ(d->stageText(), QStringLiteral("Starts in 3 s"));
    EXPECT_TRUE(d->progressIndeterminate());
    // 3000 ms less 1200 ms leaves 1800 ms, shown as 2 s: the remainder is rounded up, so the line
    // does not reach 0 while there is still time to wait.
    now += 1200ms;
    d->tick();
    EXPECT_EQ(d->stageText(), QStringLiteral("Starts in 2 s"));
    // 1200 ms plus 1800 ms is exactly the 3000 ms of the pause, so this checks the boundary
    // itself: with nothing left the countdown ends and the clock stops.
    now += 1800ms;
    d->tick();
    EXPECT_EQ(d->stageText(), QStringLiteral("Starting...")) << "the pause is over; the module is being checked";
    EXPECT_FALSE(d->clockRunning());
    const QVariantList rows = d->modules();
    EXPECT_EQ(rows.at(1).toMap().value(QStringLiteral("stage")).toString(), QStringLiteral("Queued"));
    // Its flash starts: the heading and the elapsed clock are the module's own again.
    d->runEvent(modules({{S::done, 1}, {S::inProgress, 1}}));
    EXPECT_EQ(d->progressHeading(), QStringLiteral("Updating Gimbal Power Module"));
    EXPECT_TRUE(d->clockRunning());
    // The 3 s of the pause are not counted in. The elapsed time begins with the event that put
    // this module into progress, so it reads 2 s.
    now += 2s;
    d->tick();
    EXPECT_EQ(d->elapsedText(), QStringLiteral("2s"));
}

TEST_F(DialogTest, AFlashBurstRedrawsAtMostOncePerFrame)
{
    auto d = dialog();
    d->runEvent(modules({{S::inProgress, 1}}));
    ASSERT_TRUE(testing::waitUntil([&] { return d->progressRedraws() >= 0; }));
    // Gives a redraw still pending from the device list time to happen before the count is taken.
    // Without this wait it could fall into the difference checked below.
    testing::spinFor(40ms);
    const int before = d->progressRedraws();
    // The loop never returns to the event loop, so no timer can fire between two calls and the
    // thousand events have to be merged. The last one carries 1000 / 1000.0, which is the 100 %
    // expected at the end.
    for (int i = 1; i <= 1000; ++i)
        d->flashProgress(kGcu, {FlashStage::writing, i / 1000.0});
    ASSERT_TRUE(testing::waitUntil([&] { return d->progressRedraws() > before; }));
    // The wait above ends at the first redraw. Spinning on for a while gives a second, surplus
    // redraw the chance to appear; otherwise the check for exactly 1 would pass too early.
    testing::spinFor(40ms);
    EXPECT_EQ(d->progressRedraws() - before, 1) << "a burst within one frame draws once";
    EXPECT_EQ(d->stageText(), QStringLiteral("Writing 100%")) << "and shows the last event";
}

// Abort while a controller's flash is being rewritten: the abort is passed on (it takes effect
// at the next safe point) and the banner says why the run cannot stop now.
TEST_F(DialogTest, AbortInsideASectionThatCannotBeStoppedSaysWhy)
{
    auto d = dialog();
    d->runEvent(modules({{S::inProgress, 1}}));
    testing::NotificationRecorder recorder(notifications);
    {
        // The section is in force for as long as this object lives, hence the inner scope: the
        // abort has to be requested before the object is destroyed. The first two arguments come
        // back word for word in the banner, joined by a semicolon.
        hv::services::UnsafeSection section(QStringLiteral("the controller's flash is being erased and rewritten"),
                                            QStringLiteral("stopping now would leave it without firmware"), std::chrono::seconds(30));
        d->abortUpdate();
    }
    // The warning does not replace the request. The abort callback has run once and the dialog is
    // already in its aborting state.
    EXPECT_EQ(aborts, 1);
    EXPECT_TRUE(d->aborting());
    const QStringList shown = recorder.drain();
    ASSERT_EQ(shown.size(), 1);
    // Only the beginning is compared; the time estimate that follows "About " is left open.
    EXPECT_TRUE(shown[0].startsWith("warn: Cannot stop now: the controller's flash is being erased and rewritten; stopping "
                                    "now would leave it without firmware. About "))
        << shown[0].toStdString();
}

TEST_F(DialogTest, AbortContinueDoneAndTheLog)
{
    auto d = dialog();
    d->runEvent(modules({{S::waitingForUser, 1}, {S::queued, 1}}));
    int proceeded = 0;
    // The prompt carries its own continuation. The model keeps it until continueAction() runs it,
    // so proceeded shows both that it was called and how often.
    d->runEvent(UserPromptEvent{QStringLiteral("Ensure only the wheel is connected."), [&] { ++proceeded; }});
    EXPECT_EQ(d->panel(), Panel::Action);
    d->continueAction();
    EXPECT_EQ(proceeded, 1);
    EXPECT_EQ(d->panel(), Panel::Progress) << "Continue clears the prompt at once";
    // The first press has cleared the prompt together with its continuation, so a second press
    // finds nothing to run and the count stays at 1.
    d->continueAction();
    EXPECT_EQ(proceeded, 1);

    d->runEvent(modules({{S::inProgress, 1}, {S::queued, 1}}));
    // Two presses must reach the callback once. The button nevertheless stays visible while the
    // run winds down, as showAbort() shows below.
    d->abortUpdate();
    d->abortUpdate();
    EXPECT_EQ(aborts, 1) << "safely aborting... cannot be pressed again";
    EXPECT_TRUE(d->aborting());
    EXPECT_TRUE(d->showAbort());
    d->done();
    EXPECT_FALSE(d->isClosed()) << "no Done before the run has ended";
    // A list in which each module has an end stage is what finishes the run, here with both
    // aborted. From then on done() is accepted.
    d->runEvent(modules({{S::aborted, 1}, {S::aborted, 1}}));
    EXPECT_EQ(d->title(), QStringLiteral("Aborting Update"));
    EXPECT_TRUE(d->showDownloadLog());

    testing::NotificationRecorder recorder(notifications);
    d->downloadLog();
    // The same call is made once with a path and once without, so the drained banners show the
    // success first and the failure second.
    logPath.reset();
    d->downloadLog();
    EXPECT_EQ(recorder.drain(), QStringList({"info: Log saved to /home/crew/Downloads/halvorine_log.txt",
                                             "error: Failed to save log file."}));
    int closed = 0;
    QObject::connect(d.get(), &UpdateProgressDialogModel::closed, [&] { ++closed; });
    d->done();
    EXPECT_EQ(closed, 1);
    // Had this list been accepted, the summary would read "1 device updated successfully."; the
    // old counts show that done() stopped the model from taking events.
    d->runEvent(modules({{S::done, 1}}));
    EXPECT_EQ(d->summaryText(), QStringLiteral("0 succeeded, 0 failed, 2 aborted.")) << "events after closing are ignored";
}

// A controller that a failed attempt left without firmware: one error banner when it happens,
// and the summary says it needs recovery and how, beside the counts.
TEST_F(DialogTest, AControllerLeftWithoutFirmwareIsToldOnceWithItsRecovery)
{
    auto d = dialog();
    testing::NotificationRecorder recorder(notifications);
    const QString command =
        QStringLiteral("halvorine_update_tool flash vlt:pkg:11 -p /dev/ttyUSB1 --recovery auto --gcu-port /dev/ttyUSB0");
    // Sends a list with the Gimbal Control Unit done and the controller in the given stage. With
    // blank set the controller also carries a failure cause and a recovery command; these are the
    // fields from which the dialog learns that it has no working firmware.
    const auto run = [&](S controller, bool blank) {
        DeviceProgressEvent event;
        DeviceUpdateProgress gcu;
        gcu.deviceId = kGcu;
        gcu.name = QStringLiteral("Gimbal Control Unit");
        gcu.stage = S::done;
        DeviceUpdateProgress mcu;
        mcu.deviceId = HalvorineProjectIds::BC_MCU_ID;
        mcu.name = QStringLiteral("Stabilization Unit");
        mcu.stage = controller;
        if (blank) {
            mcu.failureCause = QStringLiteral("the controller's bootloader refused a command (NACK)");
            mcu.recoveryCommand = command;
        }
        event.devices = {gcu, mcu};
        d->runEvent(event);
    };
    run(S::inProgress, false);
    EXPECT_EQ(d->recoveryText(), QString());
    // The command first appears while the controller is still in progress, as after a failed
    // attempt, and again with the final error. Two lists carry it, yet the drain below must find a
    // single banner.
    run(S::inProgress, true);
    run(S::error, true);
    EXPECT_EQ(recorder.drain(), QStringList{"error: Stabilization Unit needs recovery: it was left without working firmware."});
    EXPECT_EQ(d->panel(), Panel::Summary);
    EXPECT_TRUE(d->summaryFailed());
    // The advice ends with the command exactly as the event delivered it, on a line of its own so
    // that it can be copied.
    const QString advice = QStringLiteral("Stabilization Unit was erased and is left without working firmware; it needs "
                                          "recovery. While it still sits in its bootloader (not powered off since), press "
                                          "Recover; or run:\n") + command;
    EXPECT_EQ(d->recoveryText(), advice);
    // The summary is the line of counts, a line break and the advice. The cause is not part of it;
    // failureText() gives that separately as the module's name, a colon and the cause.
    EXPECT_EQ(d->summaryText(), QStringLiteral("1 succeeded, 1 failed, 0 aborted.\n") + advice);
    EXPECT_EQ(d->failureText(), QStringLiteral("Stabilization Unit: the controller's bootloader refused a command (NACK)"));
}

// The summary names each failed module's cause; "Retry failed modules" is offered once the run
// has ended with a failed module that a flash can still reach, and asks for exactly those;
// "Recover" is offered for a controller left without firmware when the page knows its port.
TEST_F(DialogTest, FailedModulesAreNamedWithTheirCauseAndOfferRetryOrRecover)
{
    // Builds one device entry. An empty cause stands for a module that failed without saying why,
    // and blank adds the recovery command that marks a controller left without firmware.
    const auto device = [](HalvorineProjectIds id, const char *name, S stage, const char *cause = "",
                           bool blank = false) {
        DeviceUpdateProgress d;
        d.deviceId = id;
        d.name = QString::fromLatin1(name);
        d.stage = stage;
        d.failureCause = QString::fromLatin1(cause);
        if (blank)
            d.recoveryCommand = QStringLiteral("halvorine_update_tool flash vlt:pkg:11 -p /dev/ttyUSB1 --recovery auto --gcu-port auto");
        return d;
    };
    const auto gcuFailed = device(kGcu, "Gimbal Control Unit", S::error, "the module reported a failure: sector write failed");
    const auto gpmFailed = device(kGpm, "Gimbal Power Module", S::error);
    const auto radioDone = device(kRadio, "Wireless Radio - Gimbal", S::done);
    const auto mcuBlank = device(HalvorineProjectIds::BC_MCU_ID, "Stabilization Unit", S::error,
                                 "the controller stopped answering in the middle of the flash", true);
    const auto gpmQueued = device(kGpm, "Gimbal Power Module", S::queued);
    // The first entry of summaryStartsWith is the first line of the summary, and the remaining
    // entries joined by line breaks are the whole failure text. An empty list leaves only a weaker
    // check on the failure text. The retry list is compared even where the button is hidden.
    const struct {
        const char *what;
        QList<DeviceUpdateProgress> devices;
        QString controllerPort;
        QStringList summaryStartsWith;
        QList<HalvorineProjectIds> retry;
        bool showRetry, showRecover;
    } cases[] = {
        {"two failures, one done", {gcuFailed, gpmFailed, radioDone}, {},
         {"1 succeeded, 2 failed, 0 aborted.", "Gimbal Control Unit: the module reported a failure: sector write failed",
          "Gimbal Power Module: failed; the log has the details"},
         {kGcu, kGpm}, true, false},
        {"still running: nothing offered", {gcuFailed, gpmQueued}, {}, {}, {kGcu}, false, false},
        {"a blank controller beside a failed module", {gcuFailed, mcuBlank}, QStringLiteral("/dev/ttyUSB1"),
         {"0 succeeded, 2 failed, 0 aborted.", "Gimbal Control Unit: the module reported a failure: sector write failed",
          "Stabilization Unit: the controller stopped answering in the middle of the flash"},
         {kGcu}, true, true},
        {"only the blank controller", {radioDone, mcuBlank}, QStringLiteral("/dev/ttyUSB1"), {}, {}, false, true},
        {"a blank controller whose port the page does not know", {radioDone, mcuBlank}, {}, {}, {}, false, false},
        {"all done", {radioDone}, QStringLiteral("/dev/ttyUSB1"), {"1 device updated successfully."}, {}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto d = dialog();
        // An empty port means that the page does not know where the controller is attached, which
        // is enough to withhold Recover from a blank controller.
        d->setControllerPort(c.controllerPort);
        QList<QList<HalvorineProjectIds>> retries;
        QStringList recoveries;
        int closed = 0;
        QObject::connect(d.get(), &UpdateProgressDialogModel::retryRequested, [&](const QList<HalvorineProjectIds> &ids) { retries << ids; });
        QObject::connect(d.get(), &UpdateProgressDialogModel::recoverRequested, [&](const QString &port) { recoveries << port; });
        QObject::connect(d.get(), &UpdateProgressDialogModel::closed, [&] { ++closed; });
        d->runEvent(DeviceProgressEvent{c.devices});
        if (!c.summaryStartsWith.isEmpty()) {
            // Only the first line is compared, because a blank controller adds its recovery advice
            // below the counts.
            EXPECT_EQ(d->summaryText().split('\n').first(), c.summaryStartsWith.first());
            EXPECT_EQ(d->failureText(), c.summaryStartsWith.mid(1).join('\n'));
        } else {
            // For the cases without expected texts, the failure text must be empty while the run
            // goes on and filled once it has finished. This holds because each finished case that
            // comes here contains a failed module.
            EXPECT_EQ(d->failureText().isEmpty(), !d->finished());
        }
        // A blank controller is left out although its stage is error: a failed module beside one
        // gives just {kGcu}. The ids are already collected while the run is going, when
        // showRetry() is still false.
        EXPECT_EQ(d->retryIds(), c.retry);
        EXPECT_EQ(d->showRetry(), c.showRetry);
        EXPECT_EQ(d->showRecover(), c.showRecover);
        // Recover closes the dialog, so a case that offers both buttons tests this one and skips
        // the retry below.
        if (c.showRecover) {
            d->recover();
            EXPECT_EQ(recoveries, QStringList{c.controllerPort});
            EXPECT_EQ(closed, 1);
            continue;
        }
        // Called even where the button is not offered, so that the method itself has to refuse.
        // Two failures give one signal with {kGcu, kGpm} and one close; the unfinished run gives
        // neither.
        d->retryFailed();
        EXPECT_TRUE(recoveries.isEmpty());
        EXPECT_EQ(retries, c.showRetry ? QList<QList<HalvorineProjectIds>>{c.retry} : QList<QList<HalvorineProjectIds>>{});
        EXPECT_EQ(closed, c.showRetry ? 1 : 0) << "the dialog closes with a retry, stays without one";
    }
}

TEST_F(DialogTest, ARunThatPlansNothingSaysSoAndOffersDone)
{
    auto d = dialog();
    d->runEvent(DownloadStageEvent{UpdatorDownloadStage::complete, 0});
    // An empty list must not count as finished merely because it holds no unfinished module. Done
    // stays hidden until runEnded() says that nothing more will come.
    d->runEvent(DeviceProgressEvent{});
    EXPECT_FALSE(d->showDone());
    d->runEnded();
    EXPECT_EQ(d->explanation(), UpdateProgressDialogModel::kNothingToUpdate);
    EXPECT_EQ(d->body(), Body::Explanation);
    EXPECT_EQ(d->panel(), Panel::None);
    EXPECT_EQ(d->title(), QStringLiteral("Update Complete"));
    EXPECT_TRUE(d->showDone());
    EXPECT_FALSE(d->showAbort());
    d->done();
    EXPECT_TRUE(d->isClosed());
}

} // namespace
} // namespace hv::ui
