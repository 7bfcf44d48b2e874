// The home page: the update check's outcomes after the first frame, the preview through the
// developer hook, the scan flow and its cards, the five-tap entry with the password dialog,
// and the help link; every resumption checks the page still exists.
#include "ui/home/home_page_model.h"

#include "halvorine/build_settings.h"
#include "services/settings.h"
#include "ui/shell/developer_hook.h"
#include "ui/home/internal_key_dialog_model.h"
#include "ui/home/scanning_dialog_model.h"
#include "ui/home/update_required_dialog_model.h"
#include "ui/ui_test_support.h"

#include <QTemporaryDir>

namespace hv::ui {
namespace {

using namespace std::chrono_literals;
using releases::AppUpdateAvailability;
using releases::AppUpdateCheckResult;
using releases::AppUpdateInfo;
using registry::HalvorineProjectIds;
using testing::waitUntil;

// Stands in for the real restart: it counts each request and returns a preset answer, so a test
// can play a failed restart by setting the answer to false while the process keeps running.
class FakeRestarter : public services::ApplicationRestarter {
public:
    bool answer = true;
    int restarts = 0;
    bool restart() override
    {
        ++restarts;
        return answer;
    }
};

// Builds pages whose services are fakes or lambdas that record into the fixture. The update
// answers are read when the check is called, so a test may change them after the page exists,
// while the help address is copied when the page is built and has to be set before page().
class HomePageModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Before anything opens the preference store of this process.
        static QTemporaryDir config;
        // Points the settings location of this process at a temporary directory, so the stored
        // internal mode neither comes from the user's own configuration nor leaks into it. The
        // directory is a function static because it must outlive every test of the suite.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        testing::ensureCoreApplication();
        QCoreApplication::setOrganizationName(QStringLiteral("Halvorine"));
        QCoreApplication::setApplicationName(QStringLiteral("halvorine_update_tool_ui_test"));
    }
    void SetUp() override { mark = testing::logMark(); }

    // Returns a page that has not been told of its first frame yet, so no unforced check runs
    // until the test calls firstFrameDrawn(). The caller owns the page and can destroy it in the
    // middle of a check.
    std::unique_ptr<HomePageModel> page(bool internal = false)
    {
        HomePageServices s;
        s.checkForUpdate = [this](bool force) -> QCoro::Task<AppUpdateCheckResult> {
            forced << force;
            // Answer and delay are copied into the coroutine's frame before the wait. Nothing
            // after co_await goes through the captured pointer, so the resumption works even if
            // the lambda object has gone with its page.
            const auto answer = force ? forcedAnswer : checkAnswer;
            const auto wait = checkDelay;
            // With the default delay of zero the coroutine never suspends and answers within the
            // call; only a positive delay needs the event loop.
            if (wait.count() > 0) {
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(wait);
                co_await timer;
            }
            co_return answer;
        };
        s.scanner = scanner;
        s.launcher = launcher;
        s.restarter = restarter;
        // Completes at once, as no window is there to draw a frame.
        s.waitForFrame = []() -> QCoro::Task<> { co_return; };
        // Records the exit code in place of ending the test process.
        s.exitProcess = [this](int code) { exits << code; };
        // The settings are one store for the process, not one for each page: what a page saves is
        // what the next page and the next table row find.
        s.settings = &services::Settings::initialise();
        s.notifications = &notifications;
        s.appVersion = QStringLiteral("1.4.0");
        s.troubleshootingUrl = helpUrl;
        s.internalMode = internal;
        // Short enough to keep the tests quick, yet long enough to see that a restart has not
        // happened when submit() returns. The 30 ms wait in the password test depends on it being
        // below that.
        s.restartDelay = 20ms;
        return std::make_unique<HomePageModel>(std::move(s));
    }
    QStringList logSince() const { return testing::logLinesSince(mark); }

    // Builds release data that differs only in version and notes; passing std::nullopt stands for
    // a release that has no notes at all.
    static AppUpdateInfo info(const QString &version, const std::optional<QString> &notes = QStringLiteral("- faster"))
    {
        return {version, QUrl(QStringLiteral("https://127.0.0.1/desktop/setup.exe")), notes};
    }

    AppUpdateCheckResult checkAnswer;
    // Given to forced calls, which the preview makes; checkAnswer serves the check after the first
    // frame. Keeping them apart shows which path a dialog came from.
    AppUpdateCheckResult forcedAnswer;
    std::chrono::milliseconds checkDelay{0};
    QList<bool> forced;
    QList<int> exits;
    QString helpUrl = QStringLiteral("https://127.0.0.1/support/update-tool");
    std::shared_ptr<testing::FakeScanner> scanner = std::make_shared<testing::FakeScanner>();
    std::shared_ptr<testing::FakeLauncher> launcher = std::make_shared<testing::FakeLauncher>();
    std::shared_ptr<FakeRestarter> restarter = std::make_shared<FakeRestarter>();
    NotificationService notifications;
    // Bound to the notification service by reference, so it must be declared after it: members are
    // built in this order and destroyed in reverse.
    testing::NotificationRecorder posted{notifications};
    std::size_t mark = 0;
};

// Runs one fresh page for each outcome and compares the log line, the notifications and the
// dialog. Both failures show the user the same short warning, while the detail, such as the
// missing platforms, goes to the log only.
TEST_F(HomePageModelTest, ActsOnEachOutcomeOfTheUpdateCheckAfterTheFirstFrame)
{
    const struct {
        AppUpdateCheckResult result;
        QString log;
        QStringList notifications;
        bool dialog;
    } cases[] = {
        {{AppUpdateAvailability::upToDate, std::nullopt, {}}, "[800] HomePage: App is up to date", {}, false},
        {{AppUpdateAvailability::updateAvailable, info("1.5.0"), {}}, "[800] HomePage: Update available: 1.5.0", {}, true},
        {{AppUpdateAvailability::invalidManifest, std::nullopt, "Manifest is missing platforms."},
         "[900] HomePage: Update check error: Manifest is missing platforms.", {"warn: Failed to check for updates"}, false},
        {{AppUpdateAvailability::networkError, std::nullopt, "Failed to fetch update manifest."},
         "[900] HomePage: Update check failed: Failed to fetch update manifest.", {"warn: Failed to check for updates"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log.toStdString());
        // Moves the log mark to this row, otherwise the count of its log line could include lines
        // from earlier rows.
        mark = testing::logMark();
        posted.seen.clear();
        checkAnswer = c.result;
        auto home = page();
        EXPECT_EQ(home->versionLabel(), QStringLiteral("v1.4.0"));
        EXPECT_TRUE(forced.isEmpty()) << "nothing is fetched before the first frame";
        // The window may report its first frame more than once; the check still runs once.
        home->firstFrameDrawn();
        home->firstFrameDrawn();
        ASSERT_TRUE(waitUntil([&] { return logSince().contains(c.log); }));
        // Gives a second check, had the repeated first-frame call started one, time to show up
        // before the calls and log lines are counted.
        testing::spinFor(5ms);
        EXPECT_EQ(forced, QList<bool>{false});
        EXPECT_EQ(logSince().count(c.log), 1);
        // The next row expects an empty list before its first frame, so the recorded call is
        // removed here.
        forced.clear();
        EXPECT_EQ(posted.seen, c.notifications);
        // An assertion that stops the test, since the lines below dereference the dialog.
        ASSERT_EQ(home->updateRequiredDialog() != nullptr, c.dialog);
        if (c.dialog) {
            EXPECT_EQ(home->updateRequiredDialog()->availableVersion(), QStringLiteral("v1.5.0"));
            EXPECT_EQ(home->updateRequiredDialog()->currentVersion(), QStringLiteral("v1.4.0"));
            // A dialog from the real check cannot be dismissed, in contrast to the one opened by
            // the preview.
            EXPECT_FALSE(home->updateRequiredDialog()->dismissable());
        }
        // The last two rows post the same text, so this row's notification is taken down before
        // the next page posts its own.
        notifications.dismissCurrent();
        testing::spinFor(1ms);
    }
}

TEST_F(HomePageModelTest, APageGoneBeforeTheCheckAnswersIgnoresTheAnswer)
{
    // A network error would leave both a log line and a warning, so either one would betray a page
    // that still acted on the answer.
    checkAnswer = {AppUpdateAvailability::networkError, std::nullopt, "Failed to fetch update manifest."};
    checkDelay = 50ms;
    auto home = page();
    home->firstFrameDrawn();
    home.reset();
    // Three times the delay of the check, so the answer has arrived by the time the silence is
    // tested.
    testing::spinFor(150ms);
    EXPECT_TRUE(posted.seen.isEmpty());
    EXPECT_FALSE(logSince().join('\n').contains(QStringLiteral("HomePage")));
}

TEST_F(HomePageModelTest, ThePreviewOpensTheDialogWithForcedDataOrWarns)
{
    auto home = page(true);
    ASSERT_TRUE(DeveloperHook::isSet());

    // The offered version equals the running 1.4.0, and the dialog is still expected: the preview
    // shows whatever release the forced check returns.
    forcedAnswer = {AppUpdateAvailability::updateAvailable, info("1.4.0", std::nullopt), {}};
    ASSERT_TRUE(DeveloperHook::run());
    ASSERT_TRUE(waitUntil([&] { return home->updateRequiredDialog() != nullptr; }));
    // The first frame was never reported, so the single forced call is the preview's own.
    EXPECT_EQ(forced, QList<bool>{true});
    auto *dialog = home->updateRequiredDialog();
    EXPECT_EQ(dialog->availableVersion(), QStringLiteral("v1.4.0"));
    // Absent notes reach the dialog as an empty string.
    EXPECT_EQ(dialog->releaseNotes(), QString());
    EXPECT_TRUE(dialog->dismissable());
    // Dismissing makes the page drop its dialog, so the raw pointer is not used past this line.
    dialog->dismiss();
    EXPECT_EQ(home->updateRequiredDialog(), nullptr);

    forcedAnswer = {AppUpdateAvailability::invalidManifest, std::nullopt, "No release found for platform \"windows\"."};
    home->previewUpdateDialog();
    ASSERT_TRUE(waitUntil([&] { return !posted.seen.isEmpty(); }));
    // The preview has a warning of its own, different from the one of the regular check, and opens
    // no dialog on failure.
    EXPECT_EQ(posted.seen, QStringList{"warn: Failed to load OTA dialog test data"});
    EXPECT_EQ(home->updateRequiredDialog(), nullptr);
}

// The hook has room for one action and the page built last holds it. A page being destroyed may
// clear the hook only if the action is its own; otherwise closing an old page would disable the
// newer one.
TEST_F(HomePageModelTest, TheDeveloperHookHoldsTheActionOfTheLivingPageOnly)
{
    auto first = page();
    auto second = page();
    first.reset(); // its action is no longer in the hook: the hook stays
    EXPECT_TRUE(DeveloperHook::isSet());
    forcedAnswer = {AppUpdateAvailability::updateAvailable, info("2.0.0"), {}};
    DeveloperHook::run();
    ASSERT_TRUE(waitUntil([&] { return second->updateRequiredDialog() != nullptr; }));
    second.reset();
    EXPECT_FALSE(DeveloperHook::isSet());
    // Running an empty hook is allowed and reports false.
    EXPECT_FALSE(DeveloperHook::run());
}

TEST_F(HomePageModelTest, ScanResultsBecomeCardsAndAnEmptyScanKeepsThem)
{
    auto home = page();
    EXPECT_FALSE(home->hasProducts());
    EXPECT_EQ(home->scanButtonLabel(), QStringLiteral("Scan for devices"));

    // Two ports make one card: the two project ids together form a single gimbal, hence the
    // expected size of 1.
    scanner->results = {testing::answered("/dev/ttyA", HalvorineProjectIds::BC_MCU_ID),
                        testing::answered("/dev/ttyB", HalvorineProjectIds::VLT_GCU_ID)};
    home->openScanningDialog();
    ASSERT_NE(home->scanningDialog(), nullptr);
    home->scanningDialog()->startScan();
    ASSERT_TRUE(waitUntil([&] { return home->hasProducts(); }));
    // A scan that finds a product closes the dialog without a call to close().
    EXPECT_EQ(home->scanningDialog(), nullptr);
    EXPECT_EQ(home->scanButtonLabel(), QStringLiteral("Scan Again"));
    ASSERT_EQ(home->products().size(), 1);
    const QVariantMap card = home->products().at(0).toMap();
    EXPECT_EQ(card.value("displayName").toString(), QStringLiteral("VORAN LT Gimbal"));
    EXPECT_EQ(card.value("image").toString(), QStringLiteral("qrc:/halvorine/assets/images/vlt_gimbal.png"));

    scanner->results = {};
    home->openScanningDialog();
    home->scanningDialog()->startScan();
    // Without products the dialog stays open in NoResults, which is why it can be dereferenced
    // here and has to be closed by hand.
    ASSERT_TRUE(waitUntil([&] { return home->scanningDialog()->phase() == ScanningDialogModel::Phase::NoResults; }));
    home->scanningDialog()->close();
    EXPECT_EQ(home->scanningDialog(), nullptr);
    // The empty result of the second scan must not replace the card found by the first.
    EXPECT_EQ(home->products().size(), 1);
    EXPECT_EQ(home->scanButtonLabel(), QStringLiteral("Scan Again"));
}

TEST_F(HomePageModelTest, TheFifthTapOpensThePasswordDialogAndTheTenthAgain)
{
    auto home = page();
    for (int tap = 1; tap <= 10; ++tap) {
        home->tapVersion();
        EXPECT_EQ(home->internalKeyDialog() != nullptr, tap == 5 || tap == 10) << "tap " << tap;
        // Closed after each opening, or the dialog from tap 5 would still be there at tap 6, where
        // none is expected.
        if (home->internalKeyDialog())
            home->closeInternalKeyDialog();
    }
    EXPECT_EQ(home->tapCount(), 0);
}

TEST_F(HomePageModelTest, PasswordSubmitRefusesOrStoresOrClearsThenRestarts)
{
    const QString code = QString::fromUtf8(build::kAccessCode);
    // The order of the rows matters because they share the stored mode. The upper-case code is
    // refused, so case counts; the padded code is accepted after trimming and turns internal mode
    // on; "wrong" leaves it on; the empty text turns it off. Three blanks trim to the same empty
    // text, and there the restart fails, which adds the error.
    const struct {
        QString typed;
        bool restartWorks;
        bool restarts;
        bool internalAfter;
        QStringList notifications;
    } cases[] = {
        {code.toUpper(), true, false, false, {"error: Invalid license key"}},
        {QStringLiteral("  ") + code + QStringLiteral(" "), true, true, true, {}},
        {QStringLiteral("wrong"), true, false, true, {"error: Invalid license key"}},
        {QStringLiteral(""), true, true, false, {}},
        {QStringLiteral("   "), false, true, false, {"error: Failed to restart the app. Please restart manually."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        posted.seen.clear();
        restarter->restarts = 0;
        restarter->answer = c.restartWorks;
        auto home = page();
        for (int i = 0; i < 5; ++i)
            home->tapVersion();
        ASSERT_NE(home->internalKeyDialog(), nullptr);
        home->internalKeyDialog()->submit(c.typed);
        EXPECT_EQ(home->internalKeyDialog()->restarting(), c.restarts);
        // submit() only schedules the restart, so nothing may be counted at this point.
        EXPECT_EQ(restarter->restarts, 0) << "the restart waits its delay";
        if (c.restarts) {
            ASSERT_TRUE(waitUntil([&] { return restarter->restarts == 1; }));
        }
        // Longer than the 20 ms restart delay, so a restart after a refused key, or a second one
        // after an accepted key, would be counted below.
        testing::spinFor(30ms);
        EXPECT_EQ(restarter->restarts, c.restarts ? 1 : 0);
        EXPECT_EQ(posted.drain(), c.notifications);
        EXPECT_EQ(services::Settings::instance()->isInternalMode(), c.internalAfter);
    }
}

TEST_F(HomePageModelTest, TheHelpLinkOpensOnlyAWellFormedAbsoluteAddress)
{
    // The refused rows cover no address, a relative path without a scheme, and a text with a blank
    // in the host and a broken percent escape.
    const struct {
        QString address;
        bool opened;
    } cases[] = {
        {"https://127.0.0.1/support/update-tool", true},
        {"", false},
        {"support/update-tool", false},
        {"https://exa mple.com/%zz", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        launcher->opened.clear();
        // Set before page(), which copies it into the page's services.
        helpUrl = c.address;
        auto home = page();
        home->openHelp();
        testing::spinFor(5ms);
        EXPECT_EQ(launcher->opened.size(), c.opened ? 1 : 0);
    }
    // A launcher that throws changes nothing the user sees.
    helpUrl = QStringLiteral("https://127.0.0.1/support");
    launcher->throwText = QStringLiteral("no browser");
    auto home = page();
    home->openHelp();
    testing::spinFor(5ms);
    // The record is never cleared in this test, so this also covers the refused addresses above:
    // they are ignored without a notification.
    EXPECT_TRUE(posted.seen.isEmpty());
}

} // namespace
} // namespace hv::ui
