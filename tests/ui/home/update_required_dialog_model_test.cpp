// The update-required dialog: the installer launch and its two error texts, closing the
// application with code 0, and dismissal only in internal mode.
#include "ui/home/update_required_dialog_model.h"

#include "ui/ui_test_support.h"

namespace hv::ui {
namespace {

using namespace std::chrono_literals;

// Keeps one model together with the fakes it talks to, so a test can read the launched addresses
// and exit codes afterwards. The exit callback captures this, so a Dialog has to stay where it was
// constructed for as long as its model lives.
struct Dialog {
    std::shared_ptr<testing::FakeLauncher> launcher = std::make_shared<testing::FakeLauncher>();
    QList<int> exits;
    std::unique_ptr<UpdateRequiredDialogModel> model;

    explicit Dialog(bool internal)
    {
        testing::ensureCoreApplication();
        model = std::make_unique<UpdateRequiredDialogModel>(
            QStringLiteral("v2.0.0"), QStringLiteral("v1.4.0"),
            releases::AppUpdateInfo{QStringLiteral("2.0.0"), QUrl(QStringLiteral("https://127.0.0.1/desktop/setup.exe")),
                                    QStringLiteral("## New\n- faster")},
            internal, launcher, [this](int code) { exits << code; });
    }
};

TEST(UpdateRequiredDialogModelTest, TheInstallerLaunchShowsWhatWentWrongAndClearsItOnTheNextPress)
{
    // An empty throwText means the launcher answers with the flag, otherwise it throws that text.
    // A refusal shows the fixed message without the severe log line, while a throw shows its own
    // text behind "Unexpected error: " and is logged.
    const struct {
        bool answer;
        QString throwText;
        QString errorText;
        bool severeLog;
    } cases[] = {
        {true, {}, {}, false},
        {false, {}, "Failed to open the installer download link.", false},
        {true, "LaunchError: no handler", "Unexpected error: LaunchError: no handler", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.errorText.toStdString());
        Dialog d(false);
        // Taken before the press, so log lines from an earlier row cannot satisfy or spoil this
        // row's check.
        const auto mark = testing::logMark();
        d.launcher->answer = c.answer;
        d.launcher->throwText = c.throwText;
        d.model->downloadInstaller();
        ASSERT_TRUE(testing::waitUntil([&] { return d.launcher->opened.size() == 1; }));
        // The address is recorded before the model has dealt with the answer, so the event loop
        // gets another turn before the error text is read.
        testing::spinFor(1ms);
        EXPECT_EQ(d.launcher->opened.constFirst(), QUrl(QStringLiteral("https://127.0.0.1/desktop/setup.exe")));
        EXPECT_EQ(d.model->errorText(), c.errorText);
        EXPECT_EQ(testing::logLinesSince(mark).contains(
                      QStringLiteral("[1000] UpdateRequiredDialog: Failed to open installer download")),
                  c.severeLog);

        // The next press starts from a clean slate.
        d.launcher->answer = true;
        // With the answer true and no text to throw, the second launch succeeds, so an error still
        // showing could only be left over from the first press.
        d.launcher->throwText.clear();
        QStringList seen;
        QObject::connect(d.model.get(), &UpdateRequiredDialogModel::errorTextChanged, [&] { seen << d.model->errorText(); });
        d.model->downloadInstaller();
        testing::spinFor(1ms);
        EXPECT_EQ(d.model->errorText(), QString());
        EXPECT_TRUE(d.exits.isEmpty()) << "the dialog stays open in every case";
    }
}

TEST(UpdateRequiredDialogModelTest, CloseEndsWithCodeZeroAndOnlyInternalModeMayDismiss)
{
    for (const bool internal : {false, true}) {
        Dialog d(internal);
        int dismissed = 0;
        QObject::connect(d.model.get(), &UpdateRequiredDialogModel::dismissed, [&] { ++dismissed; });
        EXPECT_EQ(d.model->dismissable(), internal);
        d.model->dismiss();
        EXPECT_EQ(dismissed, internal ? 1 : 0);
        d.model->closeApplication();
        // Comparing the whole list proves two things at once: the code is 0, and dismiss() before
        // it did not end the application.
        EXPECT_EQ(d.exits, QList<int>{0});
        EXPECT_EQ(d.model->releaseNotes(), QStringLiteral("## New\n- faster"));
    }
}

TEST(UpdateRequiredDialogModelTest, ALauncherAnsweringAfterTheDialogIsGoneTouchesNothing)
{
    // Answers false after 30 ms, which leaves time to destroy the model while its launch is still
    // suspended.
    class SlowLauncher : public UrlLauncher {
    public:
        QCoro::Task<bool> openExternal(QUrl) override
        {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(30ms);
            co_await timer;
            co_return false;
        }
    };
    testing::ensureCoreApplication();
    auto model = std::make_unique<UpdateRequiredDialogModel>(QStringLiteral("v2.0.0"), QString(),
                                                             releases::AppUpdateInfo{}, false,
                                                             std::make_shared<SlowLauncher>(), nullptr);
    model->downloadInstaller();
    // The coroutine is still waiting on its 30 ms timer here. The 80 ms spin that follows outlasts
    // it, so the late refusal arrives with no model left to show it.
    model.reset();
    testing::spinFor(80ms); // would crash (or trip the sanitizer) if it touched the dead dialog
}

} // namespace
} // namespace hv::ui
