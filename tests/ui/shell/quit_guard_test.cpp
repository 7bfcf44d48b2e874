// The quit rules of the desktop: when a close asks, which text, what each choice does, and that
// the application quits only once no run and no section that cannot be stopped is left.
#include "ui/shell/quit_guard.h"

#include "services/unsafe_section.h"
#include "ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace hv::ui {
namespace {

using namespace std::chrono_literals;
using Phase = QuitGuard::Phase;

// A run the guard can see and stop: stopping it ends it unless a section holds it.
struct FakeDesktop {
    bool running = false;
    int stops = 0;
    int quits = 0;

    QuitGuardServices services()
    {
        testing::ensureCoreApplication(); // the guard's timer needs the event loop's thread
        return {[this] { return running; }, [this] { ++stops; }, [this] { ++quits; }};
    }
};

std::unique_ptr<services::UnsafeSection> openSection()
{
    return std::make_unique<services::UnsafeSection>(QStringLiteral("the controller's flash is being erased and rewritten"),
                                                     QStringLiteral("stopping now would leave it without firmware"), 20s);
}

TEST(QuitGuardTest, OutsideARunEveryWayOfQuittingQuitsAtOnce)
{
    FakeDesktop desktop;
    QuitGuard guard(desktop.services());
    EXPECT_TRUE(guard.requestClose()); // the window closes, as the last one it ends the application
    EXPECT_EQ(guard.phase(), Phase::Idle);
    EXPECT_FALSE(guard.sessionEnding());
    EXPECT_TRUE(guard.blockReason().isEmpty());
    EXPECT_EQ(desktop.quits, 0);
    guard.interrupted();
    EXPECT_EQ(desktop.quits, 1);
    EXPECT_EQ(desktop.stops, 0);
}

TEST(QuitGuardTest, CloseDuringARunAsksKeepUpdatingLeavesItAndStopAndQuitStopsItThenQuits)
{
    FakeDesktop desktop;
    desktop.running = true;
    QuitGuard guard(desktop.services());
    int changes = 0;
    QObject::connect(&guard, &QuitGuard::changed, [&] { ++changes; });

    EXPECT_FALSE(guard.requestClose());
    EXPECT_EQ(guard.phase(), Phase::Asking);
    EXPECT_EQ(guard.text(), "An update is running. Stop it and quit?");
    EXPECT_EQ(guard.confirmText(), "Stop and Quit");
    EXPECT_FALSE(guard.unsafeNow());
    EXPECT_GE(changes, 1);

    guard.dismiss();
    EXPECT_EQ(guard.phase(), Phase::Idle);
    EXPECT_EQ(desktop.stops, 0);

    EXPECT_FALSE(guard.requestClose());
    guard.confirm();
    EXPECT_EQ(guard.phase(), Phase::Stopping);
    EXPECT_EQ(desktop.stops, 1);
    EXPECT_EQ(guard.text(), QuitGuard::kStopping);
    // The abort path is still closing the port: no quit yet, and a second close changes nothing.
    guard.reconsider();
    EXPECT_FALSE(guard.requestClose());
    EXPECT_EQ(desktop.quits, 0);

    desktop.running = false;
    // The guard sees the end of the run on its own.
    ASSERT_TRUE(testing::waitUntil([&] { return desktop.quits > 0; }, 2s));
    guard.reconsider();
    guard.interrupted();
    EXPECT_EQ(desktop.quits, 1);
    EXPECT_EQ(desktop.stops, 1);
    // The application's quit closes the window first: now it may close.
    EXPECT_TRUE(guard.requestClose());
}

TEST(QuitGuardTest, InsideASectionTheDialogSaysWhyAndHowLongAndQuitsOnlyWhenTheSectionHasEnded)
{
    FakeDesktop desktop;
    desktop.running = true;
    QuitGuard guard(desktop.services());
    auto section = openSection();

    EXPECT_FALSE(guard.requestClose());
    EXPECT_TRUE(guard.unsafeNow());
    EXPECT_EQ(guard.text(), "Cannot stop now: the controller's flash is being erased and rewritten; stopping now would "
                            "leave it without firmware. About 20 s left.");
    EXPECT_EQ(guard.confirmText(), "Quit When Safe");

    guard.confirm();
    EXPECT_EQ(desktop.stops, 1); // the run's abort itself waits for the section
    EXPECT_TRUE(guard.text().endsWith("About 20 s left. The application quits as soon as it is safe.")) << guard.text().toStdString();
    // The run has stopped at the safe point, but the section is still open (the restart after a
    // run, say): still no quit.
    desktop.running = false;
    guard.reconsider();
    EXPECT_EQ(desktop.quits, 0);
    EXPECT_TRUE(guard.sessionEnding());
    EXPECT_TRUE(guard.blockReason().startsWith("Cannot stop now: the controller's flash")) << guard.blockReason().toStdString();

    section.reset();
    guard.reconsider();
    EXPECT_EQ(desktop.quits, 1);
}

TEST(QuitGuardTest, InterruptsAndTheSessionsEndStopTheRunWithoutAskingAndQuitOnceItHasStopped)
{
    enum class How { interrupt, sessionEnd, interruptWhileAsking };
    for (const How how : {How::interrupt, How::sessionEnd, How::interruptWhileAsking}) {
        SCOPED_TRACE(int(how));
        FakeDesktop desktop;
        desktop.running = true;
        QuitGuard guard(desktop.services());
        if (how == How::sessionEnd) {
            EXPECT_TRUE(guard.sessionEnding()); // the session is asked to wait
            EXPECT_EQ(guard.blockReason(), "An update is being stopped the safe way.");
        } else {
            if (how == How::interruptWhileAsking) {
                EXPECT_FALSE(guard.requestClose());
            }
            guard.interrupted();
            guard.interrupted(); // a second one while stopping asks nothing more
        }
        EXPECT_EQ(guard.phase(), Phase::Stopping);
        EXPECT_EQ(desktop.stops, 1);
        EXPECT_EQ(desktop.quits, 0);
        desktop.running = false;
        guard.reconsider();
        EXPECT_EQ(desktop.quits, 1);
    }
}

TEST(QuitGuardTest, ASectionWithoutARunAsksTooAndARunThatEndsWhileAskingTakesTheQuestionAway)
{
    FakeDesktop desktop;
    QuitGuard guard(desktop.services());
    {
        // A restart after the run (the product switched off): nothing to stop, only to wait for.
        const auto section = openSection();
        EXPECT_FALSE(guard.requestClose());
        EXPECT_TRUE(guard.text().startsWith("Cannot stop now: "));
        guard.confirm();
        EXPECT_EQ(desktop.stops, 0);
        EXPECT_EQ(desktop.quits, 0);
    }
    guard.reconsider();
    EXPECT_EQ(desktop.quits, 1);

    FakeDesktop other;
    other.running = true;
    QuitGuard asking(other.services());
    EXPECT_FALSE(asking.requestClose());
    other.running = false;
    asking.reconsider();
    EXPECT_EQ(asking.phase(), Phase::Idle);
    EXPECT_EQ(other.quits, 0);
    EXPECT_EQ(other.stops, 0);
}

} // namespace
} // namespace hv::ui
