// The release selector's rules: panel placement around the 440 px line, the first tab for each
// category, the rows' check mark and chips, the beta opt-in bound to the stored "isBetaUser",
// patch unlocking (busy, error texts, confirmation) and selecting rows, with the release
// catalogue loading from a real HTTPS server on 127.0.0.1.
#include "ui/ui_test_support.h"

#include "support/release_test_support.h"
#include "services/settings.h"
#include "ui/shell/banner_notification_sink.h"
#include "ui/releases/release_selector_model.h"

#include <QTcpServer>
#include <QTemporaryDir>

namespace hv::ui {
namespace {

using namespace std::chrono_literals;
using releases::ReleaseCategory;
using releases::ReleaseSelection;

// The releases stand here with the older one first, while the rows are expected newest first.
// Trial and Lab have higher versions than Spring, yet Spring must become the default, so the
// choice goes by channel before version. Each package_key is also the name under which SetUp()
// adds firmware.
const QByteArray kList = R"({"schema_version": 1, "product": "vlt", "releases": [
  {"name": "Autumn", "version": "2.0.0", "package_key": "autumn", "channel": "release", "release_date": "11/02/2024", "release_notes": "", "live": true},
  {"name": "Spring", "version": "2.1.0", "package_key": "spring", "channel": "release", "release_date": "03/27/2025", "release_notes": "", "live": true},
  {"name": "Trial", "version": "2.2.0-b", "package_key": "trial", "channel": "beta", "release_date": "04/01/2025", "release_notes": "", "live": true},
  {"name": "patch-1234abcd", "version": "2.1.1", "package_key": "fix", "channel": "patch", "release_date": "04/02/2025", "release_notes": "", "live": true},
  {"name": "Lab", "version": "3.0.0", "package_key": "lab", "channel": "internal", "release_date": "04/03/2025", "release_notes": "", "live": true}]})";

TEST(ReleaseSelectorRules, PanelOpensBelowWithRoomElseToTheRight)
{
    const QSizeF panel(420, 300);
    // Below the button the panel keeps its left edge and a gap of 4 px: 100 + 40 + 4 = 144. To the
    // right x is 100 + 200 + 4 = 304, and y centres 300 px on the button's middle: 400 + 20 - 150
    // = 270. The same sum gives -30 for a button at 100, since this function does not yet keep the
    // panel inside the window.
    const struct {
        qreal buttonTop, windowHeight;
        bool below;
        QPointF at;
    } cases[] = {
        // A 40 px button at x 100: its bottom edge is buttonTop + 40.
        {100, 580, true, {100, 144}},   // exactly 440 free
        {100, 579, false, {304, -30}},  // 439 free: right of the button, centred on its middle
        {400, 760, false, {304, 270}},
        {0, 2000, true, {100, 44}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.windowHeight - c.buttonTop - 40);
        const QRectF button(100, c.buttonTop, 200, 40);
        EXPECT_EQ(ReleaseSelectorModel::opensBelow(button, c.windowHeight), c.below);
        EXPECT_EQ(ReleaseSelectorModel::panelPosition(button, panel, c.below), c.at);
    }
}

TEST(ReleaseSelectorRules, PanelStaysInsideTheWindowFlippingOrMovingInWhereItDoesNotFit)
{
    const QSizeF panel(420, 300);
    const QSizeF window(1100, 760);
    // Right of the second button the panel would end at 600 + 300 + 4 + 420 = 1324, beyond 1100,
    // so it goes left to 600 - 4 - 420 = 176. With neither side free it goes under, and if 648 +
    // 300 passes 760, over: 600 - 4 - 300 = 296. A panel that is only shifted keeps 8 px from the
    // edge: 1100 - 420 - 8 = 672, or y = 8 at the top.
    const struct {
        const char *what;
        QRectF button;
        bool below;
        QPointF at;
    } cases[] = {
        {"fits on the right: unchanged", {100, 400, 200, 40}, false, {304, 270}},
        {"no room on the right: on the left", {600, 400, 300, 40}, false, {176, 270}},
        {"no room either side: under the button", {300, 200, 600, 44}, false, {300, 248}},
        {"no room either side nor under: over it", {300, 600, 600, 44}, false, {300, 296}},
        {"centred beside a button near the top: moved down", {100, 20, 200, 40}, false, {304, 8}},
        {"below, in a narrow window edge: moved left", {900, 100, 180, 40}, true, {672, 144}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QPointF at = ReleaseSelectorModel::panelPositionInside(c.button, panel, c.below, window);
        EXPECT_EQ(at, c.at);
        // Guards the rule behind all the cases, whatever position was chosen: the whole panel lies
        // within the window.
        EXPECT_TRUE(QRectF(QPointF(0, 0), window).contains(QRectF(at, panel)));
    }
}

TEST(ReleaseSelectorRules, FirstTabFollowsTheSelectionsCategory)
{
    // Patches share the Beta tab. An internal selection opens tab 2 only in internal mode; without
    // that mode the third tab does not exist, so it falls back to 1. No selection opens the first
    // tab.
    const struct {
        std::optional<ReleaseCategory> category;
        bool internal;
        int tab;
    } cases[] = {
        {std::nullopt, false, 0}, {ReleaseCategory::release, true, 0}, {ReleaseCategory::beta, false, 1},
        {ReleaseCategory::patch, true, 1}, {ReleaseCategory::internal, true, 2}, {ReleaseCategory::internal, false, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReleaseSelectorModel::firstTab(c.category, c.internal), c.tab)
            << (c.category ? int(*c.category) : -1) << " internal " << c.internal;
}

// Gives each test a release server with the five releases of kList and a model whose outward calls
// can be watched: reported collects the selections, banners receives the notifications, and
// holdFrames stops an unlock halfway. The model's callbacks capture the fixture, so it must not
// outlive the test.
class ReleaseSelectorTest : public testing::ReleaseServerFixture {
protected:
    static void SetUpTestSuite()
    {
        // The directory is static so that it lasts for all tests of the suite. The variable is set
        // before settings() is first used here, so that preferences kept under the XDG
        // configuration folder land in the temporary one and not in the user's own.
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        testing::ensureCoreApplication();
        QCoreApplication::setOrganizationName(QStringLiteral("Halvorine"));
        QCoreApplication::setApplicationName(QStringLiteral("halvorine_update_tool_selector_test"));
    }
    void SetUp() override
    {
        ReleaseServerFixture::SetUp();
        mirror.writeReleases(QStringLiteral("vlt"), kList);
        for (const char *p : {"autumn", "spring", "trial", "fix", "lab"})
            mirror.addFirmware(QStringLiteral("vlt"), QString::fromLatin1(p), 2, QStringLiteral("1.0.0"), QStringLiteral("gcu.bin"), "x");
        // The preference is stored outside the fixture and would carry over from one test to the
        // next, so each test starts from the opted-out state.
        settings().setBetaUser(false);
    }
    static services::Settings &settings() { return services::Settings::initialise(); }

    // Builds a model and, with load set, returns it once the first load has reported, whether with
    // a selection or with an empty one after a failure. Pass load as false to look at the model
    // before or during loading. The short default stallLimit keeps a load that gets no answer from
    // holding up the tests.
    std::unique_ptr<ReleaseSelectorModel> selector(bool internal = false, bool load = true,
                                                   std::chrono::milliseconds stallLimit = 1500ms)
    {
        ReleaseSelectorModel::Services s;
        s.repository = std::make_shared<releases::S3ReleaseRepository>(httpsRoot(), cacheRoot(), stallLimit);
        s.settings = &settings();
        s.notifications = &sink;
        s.internalMode = internal;
        // Stands in for the wait for a drawn frame. While holdFrames is set the coroutine keeps
        // sleeping in 5 ms steps, which leaves the event loop free and lets a test examine the
        // busy state for as long as it needs.
        s.waitForFrame = [this]() -> QCoro::Task<> {
            ++framesAwaited;
            while (holdFrames)
                co_await QCoro::sleepFor(5ms);
        };
        auto model = std::make_unique<ReleaseSelectorModel>(registry::HalvorineProduct::voranLtGimbal, std::move(s),
                                                            [this](const std::optional<ReleaseSelection> &r) { reported.push_back(r); });
        if (load) {
            // The count is taken before start(), so the wait ends with a report of this load and
            // not with one left by an earlier model. EXPECT is used because the ASSERT macros
            // can't be used in a function that returns a value.
            const std::size_t before = reported.size();
            model->start();
            EXPECT_TRUE(model->loading());
            EXPECT_FALSE(model->enabled()) << "no opening while loading";
            EXPECT_TRUE(testing::waitUntil([&] { return reported.size() > before; }, 10s));
        }
        return model;
    }
    // Reads one field from each row as text, so flags come out as "true" or "false". A row without
    // the key gives an empty string.
    static QStringList column(const QVariantList &rows, const char *key)
    {
        QStringList out;
        for (const QVariant &row : rows)
            out << row.toMap().value(QString::fromLatin1(key)).toString();
        return out;
    }
    // Toggles the panel with a button whose bottom edge is at 140 in a window 900 px high. That
    // leaves 760 px, enough to open below. On a panel that is already open the same call closes
    // it.
    void open(ReleaseSelectorModel &m) { m.togglePanel(20, 100, 200, 40, 900); }

    NotificationService banners;
    // The sink refers to banners and therefore has to be declared after it, since members are
    // built in order of declaration.
    BannerNotificationSink sink{banners};
    std::vector<std::optional<ReleaseSelection>> reported;
    int framesAwaited = 0;
    bool holdFrames = false;
};

TEST_F(ReleaseSelectorTest, RowsCarryTheCheckMarkAndChipsAndAChosenRowIsSelected)
{
    auto m = selector(true);
    ASSERT_TRUE(reported.back());
    EXPECT_EQ(m->label(), QStringLiteral("Latest - 2.1.0"));
    EXPECT_TRUE(m->enabled());
    EXPECT_FALSE(m->loading());
    EXPECT_EQ(column(m->releaseRows(), "name"), QStringList({"Spring", "Autumn"}));
    EXPECT_EQ(column(m->releaseRows(), "checked"), QStringList({"true", "false"}));
    EXPECT_EQ(column(m->releaseRows(), "chip"), QStringList({"latest", ""}));
    EXPECT_EQ(column(m->internalRows(), "chip"), QStringList({""})) << "the Internal tab never shows latest";
    EXPECT_EQ(column(m->betaRows(), "name"), QStringList({"Trial", "patch-1234abcd"})) << "internal mode lists every patch";
    EXPECT_EQ(column(m->betaRows(), "chip"), QStringList({"", "patch"}));

    open(*m);
    EXPECT_TRUE(m->panelOpen());
    EXPECT_EQ(m->tabs(), QStringList({"Releases", "Beta", "Internal"}));
    EXPECT_EQ(m->currentTab(), 0);
    // The number is the row within the named tab, so 1 is Autumn, below the newer Spring. The
    // selection arrives later through the callback, which is why the test waits for the report
    // before it looks at the label.
    m->choose(QStringLiteral("release"), 1);
    EXPECT_FALSE(m->panelOpen()) << "choosing a row closes the panel first";
    ASSERT_TRUE(testing::waitUntil([&] { return reported.back() && reported.back()->release.name == QLatin1String("Autumn"); }, 10s));
    // The word "Latest" belongs to the newest release only, so choosing the older one leaves the
    // bare version.
    EXPECT_EQ(m->label(), QStringLiteral("2.0.0"));
    EXPECT_EQ(column(m->releaseRows(), "checked"), QStringList({"false", "true"}));
    EXPECT_EQ(column(m->releaseRows(), "chip"), QStringList({"latest", ""})) << "latest stays on the first row";

    // Row 1 of the Beta tab is the patch. The reported category comes from the release itself and
    // not from the tab it was chosen in, so it is patch, not beta.
    m->choose(QStringLiteral("beta"), 1);
    ASSERT_TRUE(testing::waitUntil([&] { return reported.back() && reported.back()->category == ReleaseCategory::patch; }, 10s));
    EXPECT_EQ(m->label(), QStringLiteral("Patch - patch-1234abcd"));
    open(*m);
    EXPECT_EQ(m->currentTab(), 1) << "a patch selection opens on the Beta tab";
    m->closePanel();
    m->choose(QStringLiteral("internal"), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return reported.back() && reported.back()->category == ReleaseCategory::internal; }, 10s));
    open(*m);
    EXPECT_EQ(m->currentTab(), 2);
    // Closing needs no geometry, so zeros do for the button and the window.
    m->togglePanel(0, 0, 0, 0, 0);
    EXPECT_FALSE(m->panelOpen()) << "the button closes an open panel";
    m->choose(QStringLiteral("release"), 7);
    EXPECT_EQ(reported.back()->category, ReleaseCategory::internal) << "a row that does not exist selects nothing";
}

TEST_F(ReleaseSelectorTest, OutsideInternalModeThereAreTwoTabsAndOnlyUnlockedPatches)
{
    auto m = selector(false);
    open(*m);
    EXPECT_EQ(m->tabs(), QStringList({"Releases", "Beta"}));
    EXPECT_TRUE(m->internalRows().isEmpty());
    EXPECT_EQ(column(m->betaRows(), "name"), QStringList({"Trial"}));
    // Index 2 would be the Internal tab. Without internal mode there are two tabs, so the call is
    // ignored and does not settle for the nearest tab.
    m->setCurrentTab(2);
    EXPECT_EQ(m->currentTab(), 0) << "no third tab to show";
}

TEST_F(ReleaseSelectorTest, BetaOptInIsTheStoredPreferenceSharedByEverySelector)
{
    // Neither model loads releases, since the opt-in depends on the settings alone. Both are built
    // on the same settings object, so a change through one must show in the other and send its
    // changed signal.
    auto first = selector(false, false);
    auto second = selector(false, false);
    int told = 0;
    QObject::connect(second.get(), &ReleaseSelectorModel::changed, [&] { ++told; });
    EXPECT_FALSE(first->betaUser());
    first->joinBeta();
    EXPECT_TRUE(settings().isBetaUser());
    EXPECT_TRUE(second->betaUser());
    EXPECT_GE(told, 1) << "another product's selector redraws with the list view";
    second->leaveBeta();
    EXPECT_FALSE(settings().isBetaUser());
    EXPECT_FALSE(first->betaUser());
}

TEST_F(ReleaseSelectorTest, PatchEntryUnlocksWithBusyStateErrorsAndConfirmation)
{
    auto m = selector(false);
    m->togglePatchEntry();
    ASSERT_TRUE(m->patchEntryShown());
    // Blank input gets a message of its own. The name of an existing beta release is as invalid as
    // an unknown patch. The accepted entry shows that spaces around the ID are dropped and case is
    // ignored. It stands last because the checks after the loop rely on the unlocked patch and its
    // confirmation.
    const struct {
        const char *text;
        QString error;
        bool unlocked;
    } cases[] = {
        {"   ", QStringLiteral("Enter a patch ID."), false},
        {"patch-0000", QStringLiteral("Patch ID invalid"), false},
        {"Trial", QStringLiteral("Patch ID invalid"), false},
        {"  PATCH-1234ABCD ", QString(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int accepted = 0;
        auto connection = QObject::connect(m.get(), &ReleaseSelectorModel::patchAccepted, [&] { ++accepted; });
        // Set before addPatch() so that the unlock stops at its wait for a frame. Without the hold
        // it could finish before the busy state and the refused second entry are checked.
        holdFrames = true;
        m->addPatch(QString::fromLatin1(c.text));
        EXPECT_TRUE(m->busy());
        EXPECT_TRUE(m->errorText().isEmpty()) << "the old error is cleared when the unlock starts";
        // One wait for a frame belongs to one unlock, so an unchanged count after the second
        // addPatch() shows that no other unlock was started.
        const int frames = framesAwaited;
        m->addPatch(QStringLiteral("patch-1234abcd"));
        m->togglePatchEntry();
        EXPECT_EQ(framesAwaited, frames) << "no second unlock while one runs";
        EXPECT_TRUE(m->patchEntryShown()) << "the entry does not close while busy";
        holdFrames = false;
        ASSERT_TRUE(testing::waitUntil([&] { return !m->busy(); }));
        EXPECT_EQ(m->errorText(), c.error);
        EXPECT_EQ(accepted, c.unlocked ? 1 : 0) << "the field is emptied only on success";
        EXPECT_EQ(m->confirmationText(), c.unlocked ? ReleaseSelectorModel::kPatchUnlocked : QString());
        // The slot writes to accepted, which ends with this pass of the loop while the model lives
        // on. Left connected, the next unlock would write to a variable that no longer exists.
        QObject::disconnect(connection);
    }
    EXPECT_TRUE(m->patchEntryShown()) << "the entry stays open so that the confirmation is seen";
    EXPECT_EQ(column(m->betaRows(), "name"), QStringList({"Trial", "patch-1234abcd"}));
    EXPECT_EQ(m->label(), QStringLiteral("Latest - 2.1.0")) << "unlocking never selects";
    m->togglePatchEntry();
    EXPECT_FALSE(m->patchEntryShown());
    EXPECT_TRUE(m->confirmationText().isEmpty()) << "toggling clears the texts";
}

TEST_F(ReleaseSelectorTest, AFailedLoadShowsTheErrorLabelAndNeverOpens)
{
    // The rule has to be in place before selector() starts the load. It is lifted right after the
    // failure is reported, so that the later retry meets a working server.
    server.setRule(QStringLiteral("/firmware/vlt/releases.json"), QJsonObject{{"status", 500}});
    auto m = selector(false);
    server.setRule(QStringLiteral("/firmware/vlt/releases.json"), QJsonObject{});
    EXPECT_FALSE(reported.back());
    EXPECT_TRUE(m->loadFailed());
    EXPECT_EQ(m->label(), QStringLiteral("Failed to load releases"));
    EXPECT_FALSE(m->enabled());
    open(*m);
    EXPECT_FALSE(m->panelOpen());
    EXPECT_EQ(banners.message(), QStringLiteral("Failed to fetch releases from server."));
    EXPECT_EQ(banners.kindName(), QStringLiteral("error"));
    // A patch entered now gets the catalogue's answer, not a crash.
    m->addPatch(QStringLiteral("patch-1234abcd"));
    ASSERT_TRUE(testing::waitUntil([&] { return !m->busy(); }));
    EXPECT_EQ(m->errorText(), QStringLiteral("Release metadata is not loaded yet. Try again."));
    EXPECT_EQ(m->failureText(),
              QStringLiteral("The release server did not send the release list: the server answered 500 (internal server error)."));

    // Retry, now that the server answers, loads the releases and chooses the default.
    const std::size_t before = reported.size();
    m->retry();
    EXPECT_TRUE(m->loading());
    ASSERT_TRUE(testing::waitUntil([&] { return reported.size() > before; }, 10s));
    ASSERT_TRUE(reported.back());
    EXPECT_EQ(reported.back()->release.version, QStringLiteral("2.1.0"));
    EXPECT_FALSE(m->loadFailed());
    EXPECT_TRUE(m->failureText().isEmpty());
    EXPECT_TRUE(m->enabled());
    // Once loaded, Retry does nothing.
    m->retry();
    EXPECT_FALSE(m->loading());
}

TEST_F(ReleaseSelectorTest, AServerThatCannotBeReachedIsNamedWithItsCause)
{
    // A port on this machine where nothing listens.
    QTcpServer closed;
    // Listening without a port number lets the system pick a free one. The number must be read
    // before close(), because serverPort() returns 0 once the server no longer listens.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // The services are put together by hand because selector() points its repository at the
    // fixture's own server, which does answer.
    ReleaseSelectorModel::Services s;
    s.repository = std::make_shared<releases::S3ReleaseRepository>(
        QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port)), cacheRoot(), 1500ms);
    s.settings = &settings();
    s.notifications = &sink;
    ReleaseSelectorModel m(registry::HalvorineProduct::voranLtGimbal, std::move(s),
                           [this](const std::optional<ReleaseSelection> &r) { reported.push_back(r); });
    m.start();
    ASSERT_TRUE(testing::waitUntil([&] { return m.loadFailed(); }, 10s));
    EXPECT_TRUE(m.failureText().startsWith(QStringLiteral("Cannot reach the release server: ")));
    // The reason comes from the network layer, so only the word "refused" is looked for, in any
    // case.
    EXPECT_TRUE(m.failureText().contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << m.failureText().toStdString();
}

TEST_F(ReleaseSelectorTest, ASilentServerIsSaidToBeAwaitedAfterAFewSeconds)
{
    server.setRule(QStringLiteral("/firmware/vlt/releases.json"), QJsonObject{{"hang", 8}});
    // The default limit of 1500 ms could end the load before the waiting text is due, so this test
    // allows 30 s. It also starts the load itself, because selector() would return only after the
    // load had reported.
    auto m = selector(false, false, 30s);
    m->start();
    EXPECT_TRUE(m->waitingText().isEmpty()) << "nothing said in the first seconds";
    ASSERT_TRUE(testing::waitUntil([&] { return !m->waitingText().isEmpty(); }, 10s));
    EXPECT_TRUE(m->waitingText().startsWith(QStringLiteral("Still waiting for the release server… ")));
    EXPECT_TRUE(m->loading());
    // Lifting the rule lets the load come to an end. The waiting text has to go with the loading
    // state, or it would stay on beside a loaded list.
    server.setRule(QStringLiteral("/firmware/vlt/releases.json"), QJsonObject{});
    ASSERT_TRUE(testing::waitUntil([&] { return !m->loading(); }, 20s));
    EXPECT_TRUE(m->waitingText().isEmpty()) << "said only while waiting";
}

} // namespace
} // namespace hv::ui
