// The product page's rules as tables (status chips with "-" for missing versions, groups in
// order, the update button's enable rule, label and tooltip, rows an update takes, release
// notes), and its flows with a real product updator talking to simulated modules on
// pseudo-terminals: opening failures, connect, release hydration, advanced ticks, an update run
// through its dialog to the hard refresh, a run that throws, and the port closed with the page.
#include "ui/ui_test_support.h"

#include "updator/updator_rig.h"

#include "ui/product/product_page_model.h"
#include "ui/releases/release_selector_model.h"

#include <QCoroTimer>

#include <array>

namespace hv::ui {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProduct;
using updator::DeviceRow;
using updator::DeviceRows;
using updator::DeviceStatus;
using P = registry::HalvorineProjectIds;
using testing::UpdatorRig;
using testing::module;
using testing::sapiPort;

// Builds a DeviceRow by hand, filling only the fields the page rules are tested on and leaving the
// others at their defaults. A nullopt version means the version is not known, which the rules must
// tell apart from a real one. The name is read as Latin-1.
DeviceRow row(P id, const char *name, bool required, std::optional<QString> current, std::optional<QString> available,
              DeviceStatus status)
{
    DeviceRow r;
    r.deviceId = id;
    r.target.name = QString::fromLatin1(name);
    r.required = required;
    r.currentVersion = std::move(current);
    r.availableVersion = std::move(available);
    r.status = status;
    return r;
}

// Each case pairs one row with the full chip expected for it. An unknown version appears as "-" in
// the tooltip but is left out of the row text, so a pending row without versions has the tooltip
// "Current: -" and an empty versions string.
TEST(ProductPageRules, StatusChipsAndRowVersionsShowWhatIsKnown)
{
    using productPage::StatusChip;
    // The chip is initialised by position: label, colour, tooltip, then the row text. The row text
    // has an arrow only when the two versions differ: 1.0.0 and 1.2.0 give "1.0.0 → 1.2.0", while
    // 1.2.0 twice gives a single "1.2.0".
    const struct {
        DeviceRow row;
        StatusChip chip;
    } cases[] = {
        {row(P::GPM_ID, "Power", false, std::nullopt, QStringLiteral("1.2.0"), DeviceStatus::disconnected),
         {"Disconnected", "grey", "Available: 1.2.0", "Available 1.2.0"}},
        {row(P::GPM_ID, "Power", false, std::nullopt, std::nullopt, DeviceStatus::disconnected), {"Disconnected", "grey", "Available: -", ""}},
        {row(P::GPM_ID, "Power", true, std::nullopt, QStringLiteral("1.2.0"), DeviceStatus::disconnected),
         {"Required \u2013 Disconnected", "red", "This device is required for update but is not connected", "Available 1.2.0"}},
        {row(P::GPM_ID, "Power", true, QStringLiteral("1.0.0"), QStringLiteral("1.2.0"), DeviceStatus::readyForUpdate),
         {"Ready to update", "blue", "Current: 1.0.0\nAvailable: 1.2.0", "1.0.0 \u2192 1.2.0"}},
        {row(P::GPM_ID, "Power", true, QStringLiteral("1.2.0"), QStringLiteral("1.2.0"), DeviceStatus::upToDate),
         {"Up to date", "green", "Current: 1.2.0\nAvailable: 1.2.0", "1.2.0"}},
        {row(P::GPM_ID, "Power", true, QStringLiteral("1.0.0"), std::nullopt, DeviceStatus::pending),
         {"Pending", "orange", "Current: 1.0.0\nWaiting for release selection", "1.0.0"}},
        {row(P::GPM_ID, "Power", true, std::nullopt, std::nullopt, DeviceStatus::pending),
         {"Pending", "orange", "Current: -\nWaiting for release selection", ""}},
    };
    for (const auto &c : cases) {
        const StatusChip chip = productPage::statusChip(c.row);
        EXPECT_EQ(chip.label, c.chip.label);
        EXPECT_EQ(chip.colour, c.chip.colour);
        EXPECT_EQ(chip.tooltip, c.chip.tooltip);
        EXPECT_EQ(chip.versions, c.chip.versions) << "shown in the row without hovering";
    }
}

// Shared by the rule tests, which rely on positions: index 2 is the only up-to-date row and index
// 3 the optional disconnected one. The two ready rows stand first and last, so grouping has to
// bring them together. Reordering this list changes what the other tests mean.
const DeviceRows kMixed{
    row(P::VLT_GCU_ID, "GCU", true, QStringLiteral("1.0.0"), QStringLiteral("1.2.0"), DeviceStatus::readyForUpdate),
    row(P::GIMBAL_WIRELESS_ID, "Radio", false, std::nullopt, std::nullopt, DeviceStatus::pending),
    row(P::GPM_ID, "Power", true, QStringLiteral("1.1.0"), QStringLiteral("1.1.0"), DeviceStatus::upToDate),
    row(P::DISPLAY_ID, "Display", false, std::nullopt, QStringLiteral("2.0.0"), DeviceStatus::disconnected),
    row(P::SPINE_ASSETS_ID, "Assets", true, QStringLiteral("0.9.0"), QStringLiteral("2.0.0"), DeviceStatus::readyForUpdate),
};

// Flattens every group to one string, so a single comparison covers the group order, the titles
// and the order of rows inside a group. GCU and Assets are apart in the input and must come out as
// "Ready for Update: GCU,Assets", in that order.
TEST(ProductPageRules, GroupsComeInTheirOrderAndKeepTheUpdatorsOrderInside)
{
    QStringList seen;
    for (const productPage::RowGroup &g : productPage::groupRows(kMixed)) {
        QStringList names;
        for (const DeviceRow &r : g.rows)
            names << r.target.name;
        seen << g.title + QStringLiteral(": ") + names.join(QLatin1Char(','));
    }
    EXPECT_EQ(seen, QStringList({"Ready for Update: GCU,Assets", "Up to Date: Power", "Disconnected: Display", "Pending: Radio"}));
    // A list with one up-to-date row must give one group, not four of which three are empty.
    const DeviceRows current{kMixed[2]};
    ASSERT_EQ(productPage::groupRows(current).size(), 1);
    EXPECT_EQ(productPage::groupRows(current)[0].title, QStringLiteral("Up to Date")) << "empty groups are left out";
    EXPECT_TRUE(productPage::groupRows({}).isEmpty());
}

// Walks through the order in which the rules are tried: a running update, then connecting, then a
// missing release, and only then the rows or the ticks. Several cases meet more than one condition
// at once, so they fail if that order changes.
TEST(ProductPageRules, UpdateButtonEnableRuleLabelAndTooltip)
{
    // Makes the disconnected Display row required while GCU and Assets stay ready. This shows that
    // one missing required module blocks a normal update even when other modules could take it.
    DeviceRows requiredMissing = kMixed;
    requiredMissing[3].required = true;
    const DeviceRows allCurrent{kMixed[2]};
    // The ticked module is the up-to-date one, so the advanced cases that enable the button prove
    // that a tick counts without the row being ready.
    const QSet<P> one{P::GPM_ID};
    // The state is initialised by position: connecting, updating, release selected, advanced,
    // ticked ids. In "updating wins" the first two are both true and the tooltip must speak of the
    // update.
    const struct {
        const char *what;
        DeviceRows rows;
        productPage::PageState state;
        bool enabled;
        QString tooltip;
    } cases[] = {
        {"updating wins", kMixed, {true, true, true, false, {}}, false, "Update in progress\u2026"},
        {"connecting", kMixed, {true, false, true, false, {}}, false, "Connecting to device\u2026"},
        {"no release", kMixed, {false, false, false, false, {}}, false, "Select a release first"},
        {"required module missing, others ready", requiredMissing, {false, false, true, false, {}}, false,
         "Cannot update \u2014 a required device is disconnected"},
        {"all up to date", allCurrent, {false, false, true, false, {}}, false, "All devices are up to date"},
        {"no rows at all", {}, {false, false, true, false, {}}, false, "All devices are up to date"},
        {"ready", kMixed, {false, false, true, false, {}}, true, "Start update"},
        {"advanced, nothing ticked", kMixed, {false, false, true, true, {}}, false, "Select at least one device"},
        {"advanced, a current module ticked", allCurrent, {false, false, true, true, one}, true, "Start advanced update"},
        {"advanced ignores a missing required module", requiredMissing, {false, false, true, true, one}, true,
         "Start advanced update"},
        {"advanced while connecting", kMixed, {true, false, true, true, one}, false, "Connecting to device\u2026"},
        {"advanced without a release", kMixed, {false, false, false, true, one}, false, "Select a release first"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const productPage::UpdateButton b = productPage::updateButton(c.rows, c.state);
        EXPECT_EQ(b.enabled, c.enabled);
        EXPECT_EQ(b.tooltip, c.tooltip);
        // The label and the menu item follow the advanced flag alone, so they are checked in the
        // disabled cases too.
        EXPECT_EQ(b.label, c.state.advanced ? QStringLiteral("Advanced update") : QStringLiteral("Update"));
        EXPECT_EQ(b.menuItem, c.state.advanced ? QStringLiteral("Disable advanced mode") : QStringLiteral("Enable advanced mode"));
    }
}

TEST(ProductPageRules, ReadyIdsAndNotes)
{
    // Only rows with the ready status count. The pending, up-to-date and disconnected rows of the
    // same list must not appear in the set.
    EXPECT_EQ(productPage::readyIds(kMixed), (QSet<P>{P::VLT_GCU_ID, P::SPINE_ASSETS_ID}));
    // Notes made only of spaces, tabs and line breaks count as missing and get the placeholder,
    // while real text passes through unchanged.
    EXPECT_EQ(productPage::releaseNotesMarkdown(QStringLiteral(" \n\t ")), QStringLiteral("_No release notes provided._"));
    EXPECT_EQ(productPage::releaseNotesMarkdown(QStringLiteral("- Faster")), QStringLiteral("- Faster"));
}

// A VORAN LT whose control unit and power module are outdated, served by simulated modules, and
// a product page over it whose frames are counted.
class ProductPageTest : public ::testing::Test {
protected:
    // Points the configuration directory at a temporary one before the application object exists,
    // so the tests do not touch the user's own settings. The directory is a function-local static
    // because the derived fixtures run this function again and the path has to stay valid until
    // the program ends.
    static void SetUpTestSuite()
    {
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        testing::ensureCoreApplication();
    }
    // The faults are a constructor argument because the simulated port is built together with the
    // rig, so a derived fixture has to supply them at that moment. The default lets GoogleTest
    // create this fixture without arguments.
    explicit ProductPageTest(devsim::PortFaults faults = {})
        : rig({sapiPort(25, {module(25, 1, 0, 0), module(4, 1, 0, 0), module(8, 1, 1, 1), module(3, 2, 0, 2), module(10, 2, 0, 1),
                             module(11, 2, 73, 0), module(21, 1, 0, 2), module(22, 1, 0, 0), module(14, 1, 3, 0, 1),
                             module(15, 1, 3, 0, 2), module(16, 1, 3, 0, 3)},
                        faults)})
    {
        const HalvorineProduct vlt = HalvorineProduct::voranLtGimbal;
        // The control unit and the power module both run 1.0.0, so releases 1.2.0 and 1.1.0 leave
        // exactly these two ready. The tests that count updated modules depend on it: publishing a
        // newer version of another module would change their summaries.
        rig.publish(vlt, P::VLT_GCU_ID, 1, 2, 0);
        rig.publish(vlt, P::GPM_ID, 1, 1, 0);
        rig.publish(vlt, P::CONTROLLER_WIRELESS_ID, 1, 1, 1);
        // Every other required module is published at the version it runs.
        for (const auto &[id, version] : {std::pair{3, std::array{2, 0, 2}}, {10, {2, 0, 1}}, {11, {2, 73, 0}}, {21, {1, 0, 2}},
                                          {22, {1, 0, 0}}, {14, {1, 3, 0}}, {15, {1, 3, 0}}, {16, {1, 3, 0}}})
            rig.publish(vlt, registry::projectIdFromNumber(id), version[0], version[1], version[2]);
        // Short pauses keep runs with repeated attempts and several modules well inside the
        // waiting limits of the tests.
        rig.environment.attemptPause = 10ms;
        rig.environment.modulePause = 10ms;
        // Taken last, so that log lines written while the rig was set up are not searched by the
        // tests.
        mark = testing::logMark();
    }
    // Makes a page over the given ports without opening it, with its services replaced by ones the
    // fixture can watch or make fail. Passing an empty list gives the page without terminals.
    std::unique_ptr<ProductPageModel> page(QList<sapi::ScanResult> ports)
    {
        ProductPageServices s;
        // Stands in for waiting until a frame is drawn. It finishes at once, counts the call and
        // notes whether the page already reported connecting, which is how the tests prove that
        // the overlay comes before any work on the port.
        s.waitForFrame = [this]() -> QCoro::Task<> {
            ++frames;
            connectingWhenFrameAwaited = currentPage && currentPage->connecting();
            co_return;
        };
        s.notifications = &notifications;
        // The page must not fetch releases itself here; the tests hand them over through
        // onReleaseSelected, which lets them choose the moment.
        s.loadReleases = false;
        // Runs when the page asks for its updator, so factoryError can be set after the fixture is
        // built. The page's sink goes into the environment before the updator is made from it. For
        // the same reason, tests that change rig.environment do so before they make their page.
        s.createUpdator = [this](HalvorineProduct product, QList<sapi::ScanResult> terminals, services::NotificationSink *sink) {
            if (!factoryError.isEmpty())
                throw hv::Error(factoryError);
            rig.environment.notifications = sink;
            return std::make_unique<updator::ProductUpdator>(product, std::move(terminals), rig.environment);
        };
        // Returns a fixed path and writes no file.
        s.saveLog = [] { return QStringLiteral("/tmp/log.txt"); };
        auto p = std::make_unique<ProductPageModel>(sapi::ProductCandidate{HalvorineProduct::voranLtGimbal, ports}, std::move(s));
        // A non-owning pointer to the newest page, needed by the frame callback. It is null while
        // the first page is being constructed, hence the check there.
        currentPage = p.get();
        return p;
    }
    // Opens a page and waits until connecting ends. That also happens when connecting fails, so a
    // returned page is not proof of a connection; the silent-port test uses it for exactly that.
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    std::unique_ptr<ProductPageModel> connectedPage()
    {
        auto p = page(rig.terminals);
        p->open();
        EXPECT_TRUE(testing::waitUntil([&] { return !p->connecting(); }, 10s));
        return p;
    }
    // Takes the manifest from what the rig has published so far, so modules must be published
    // before this is called. Each call returns its own selection, which tests may damage without
    // affecting others.
    releases::ReleaseSelection release(const QString &notes = {})
    {
        releases::ReleaseEntry entry{QStringLiteral("Spring"), QStringLiteral("1.2.0"), QStringLiteral("pkg"),
                                     releases::ReleaseChannel::release, QStringLiteral("03/27/2025"), notes, true};
        return {entry, rig.manifest(HalvorineProduct::voranLtGimbal), releases::ReleaseCategory::release};
    }
    // The chips of the three modules the tests change, in the page's order.
    static QStringList chips(const ProductPageModel &p)
    {
        // Rows are collected group by group, so the position of a module in the result depends on
        // its status as well as its name. An entry looks like "Gimbal Power Module: Pending".
        const QStringList watched{"Gimbal Control Unit", "Gimbal Power Module", "Wireless Radio - Gimbal"};
        QStringList out;
        for (const QVariant &g : p.groups())
            for (const QVariant &r : g.toMap().value(QStringLiteral("rows")).toList())
                if (watched.contains(r.toMap().value(QStringLiteral("name")).toString()))
                    out << r.toMap().value(QStringLiteral("name")).toString() + QStringLiteral(": ") +
                               r.toMap().value(QStringLiteral("chip")).toString();
        return out;
    }

    // Member order matters: the recorder is constructed from the notification service and so has
    // to come after it, and members are destroyed in reverse, which leaves the rig until last.
    UpdatorRig rig;
    NotificationService notifications;
    testing::NotificationRecorder recorder{notifications};
    // While empty, the factory makes a real updator; otherwise the text is thrown as its error.
    QString factoryError;
    // Number of frames the page has waited for. One connect or one hard refresh adds one, so a
    // difference of zero shows that no restart took place.
    int frames = 0;
    // What connecting() returned at the latest awaited frame. A test that checks a second overlay
    // has to reset it first, because connecting has already set it to true.
    bool connectingWhenFrameAwaited = false;
    ProductPageModel *currentPage = nullptr;
    std::size_t mark = 0;
};

// Both failures must leave a page that reports neither connecting nor rows, with exactly one
// banner each. Only the factory failure is also checked for a log line, since that is where the
// underlying error text goes.
TEST_F(ProductPageTest, OpeningFailuresPostTheirBannerAndLeaveAnIdlePage)
{
    const struct {
        const char *what;
        bool noPorts;
        QString factoryError;
        QString banner;
        QString log;
    } cases[] = {
        {"no ports", true, {}, "error: No terminals provided.", {}},
        {"updator cannot be made", false, "No GCU comport found among connected devices.",
         "error: Failed to initialize product connection.",
         "[900] ProductPage: Failed to create updator: No GCU comport found among connected devices."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        factoryError = c.factoryError;
        // The recorder is shared by both cases, so it is emptied before each page is opened.
        recorder.seen.clear();
        const std::size_t logFrom = testing::logMark();
        auto p = page(c.noPorts ? QList<sapi::ScanResult>() : rig.terminals);
        p->open();
        EXPECT_EQ(recorder.drain(), QStringList({c.banner}));
        EXPECT_FALSE(p->connecting());
        EXPECT_FALSE(p->hasRows());
        EXPECT_EQ(p->updateTooltip(), QStringLiteral("Select a release first"));
        if (!c.log.isEmpty()) {
            EXPECT_TRUE(testing::logLinesSince(logFrom).contains(c.log)) << testing::logLinesSince(logFrom).join('\n').toStdString();
        }
        p->refresh();
        p->fullRefresh();
        // A valid release is selected before the update is started, so the missing updator, not a
        // missing release, is what has to stop it.
        p->onReleaseSelected(release());
        p->startUpdate();
        EXPECT_FALSE(p->updating()) << "nothing to run without an updator";
        EXPECT_EQ(p->updateDialog(), nullptr);
    }
}

TEST_F(ProductPageTest, ConnectShowsPendingRowsThenTheReleaseHydratesThem)
{
    auto p = connectedPage();
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(connectingWhenFrameAwaited) << "the overlay is up before the first serial byte";
    EXPECT_EQ(chips(*p), QStringList({"Gimbal Control Unit: Pending", "Gimbal Power Module: Pending", "Wireless Radio - Gimbal: Pending"}));
    EXPECT_EQ(p->updateTooltip(), QStringLiteral("Select a release first"));
    EXPECT_FALSE(p->releaseSelected()) << "the release notes link is inert";
    p->openReleaseNotes();
    EXPECT_FALSE(p->notesOpen());
    EXPECT_TRUE(testing::logLinesSince(mark).contains(QStringLiteral("[800] ProductPage: Device connection established")));

    // The notes are two spaces, so opening them must show the placeholder and not an empty panel.
    p->onReleaseSelected(release(QStringLiteral("  ")));
    EXPECT_EQ(chips(*p), QStringList({"Gimbal Control Unit: Ready to update", "Gimbal Power Module: Ready to update",
                                      "Wireless Radio - Gimbal: Up to date"}));
    EXPECT_TRUE(p->updateEnabled());
    EXPECT_EQ(p->updateTooltip(), QStringLiteral("Start update"));
    p->openReleaseNotes();
    EXPECT_TRUE(p->notesOpen());
    EXPECT_EQ(p->releaseNotes(), QStringLiteral("_No release notes provided._"));
    p->closeReleaseNotes();

    // Advanced mode ticks exactly the ready modules; unticking all disables; off clears the ticks.
    p->toggleAdvancedMode();
    EXPECT_EQ(p->selectedDevices(), (QSet<P>{P::VLT_GCU_ID, P::GPM_ID}));
    EXPECT_EQ(p->updateLabel(), QStringLiteral("Advanced update"));
    p->setTicked(int(P::VLT_GCU_ID), false);
    p->setTicked(int(P::GPM_ID), false);
    EXPECT_FALSE(p->updateEnabled());
    EXPECT_EQ(p->updateTooltip(), QStringLiteral("Select at least one device"));
    // This module is up to date and was not ticked by the mode itself, so the tick comes from the
    // call alone.
    p->setTicked(int(P::GIMBAL_WIRELESS_ID), true);
    EXPECT_EQ(p->updateTooltip(), QStringLiteral("Start advanced update")) << "an up-to-date module can be ticked";
    p->toggleAdvancedMode();
    EXPECT_TRUE(p->selectedDevices().isEmpty());
    p->setTicked(int(P::GPM_ID), true);
    EXPECT_TRUE(p->selectedDevices().isEmpty()) << "no ticks outside advanced mode";
    // Clearing the selection makes the page report no release, yet the rows keep the statuses they
    // were given by the last one.
    p->onReleaseSelected(std::nullopt);
    EXPECT_FALSE(p->releaseSelected());
    EXPECT_EQ(chips(*p)[0], QStringLiteral("Gimbal Control Unit: Ready to update")) << "no selection leaves the rows";
}

TEST_F(ProductPageTest, RowsHydrateWhicheverOfReleaseAndVersionReportComesFirst)
{
    // A fast release source answers before the page has an updator, or while the version report
    // is still on its way; a slow one after the report. Every order ends with hydrated rows.
    enum class When { beforeOpen, whileConnecting, afterConnect };
    for (const When when : {When::beforeOpen, When::whileConnecting, When::afterConnect}) {
        SCOPED_TRACE(int(when));
        // A fresh mark for each order, so that the hydration line of an earlier round cannot
        // satisfy the check at the end.
        const std::size_t from = testing::logMark();
        auto p = page(rig.terminals);
        if (when == When::beforeOpen)
            p->onReleaseSelected(release());
        p->open();
        if (when == When::whileConnecting) {
            // open() returns while the version report is still outstanding, because that needs the
            // event loop to run. Selecting the release here, before any waiting, therefore puts it
            // ahead of the report.
            EXPECT_TRUE(p->connecting());
            p->onReleaseSelected(release());
        }
        ASSERT_TRUE(testing::waitUntil([&] { return !p->connecting(); }, 10s));
        if (when == When::afterConnect)
            p->onReleaseSelected(release());
        EXPECT_EQ(chips(*p), QStringList({"Gimbal Control Unit: Ready to update", "Gimbal Power Module: Ready to update",
                                          "Wireless Radio - Gimbal: Up to date"}));
        EXPECT_TRUE(p->updateEnabled());
        EXPECT_TRUE(testing::logLinesSince(from).join('\n').contains(
            QStringLiteral("ProductUpdator: Hydrating available firmware from manifest.")));
    }
}

// The sequence is start, dialog finished, dialog closed by the user, hard refresh, idle.
// updating() stays true across all of it, so it only turns false once the rows have been read
// again.
TEST_F(ProductPageTest, AnUpdateRunsThroughTheDialogAndEndsWithAHardRefresh)
{
    auto p = connectedPage();
    p->onReleaseSelected(release());
    p->startUpdate();
    ASSERT_NE(p->updateDialog(), nullptr);
    EXPECT_TRUE(p->updating());
    EXPECT_EQ(p->updateTooltip(), QStringLiteral("Update in progress\u2026"));
    // The page owns the dialog. This pointer may be used until done() is called, after which the
    // page drops the dialog.
    UpdateProgressDialogModel *dialog = p->updateDialog();
    ASSERT_TRUE(testing::waitUntil([&] { return dialog->finished(); }, 60s));
    EXPECT_EQ(dialog->summaryText(), QStringLiteral("2 devices updated successfully."));
    EXPECT_TRUE(p->updating()) << "the page waits for the dialog to be closed";
    // Counted before the dialog is closed, since closing it is what sets off the refresh and its
    // frame.
    const int framesBefore = frames;
    dialog->done();
    ASSERT_TRUE(testing::waitUntil([&] { return !p->updating(); }, 20s));
    EXPECT_EQ(p->updateDialog(), nullptr);
    EXPECT_EQ(frames, framesBefore + 1) << "the hard refresh shows its overlay first";
    EXPECT_EQ(chips(*p), QStringList({"Gimbal Control Unit: Up to date", "Gimbal Power Module: Up to date",
                                      "Wireless Radio - Gimbal: Up to date"}));
    EXPECT_EQ(p->updateTooltip(), QStringLiteral("All devices are up to date"));
    EXPECT_TRUE(testing::logLinesSince(mark).contains(QStringLiteral("[800] ProductPage: Hard refresh complete")));
    EXPECT_TRUE(rig.portClosed(0));
}

// Another device takes the control unit's port after the first module: the run ends, the dialog
// says so instead of counting failed attempts, and the page shows the product disconnected with
// nothing left that would reach the port (no Update, no Refresh, no restart).
TEST_F(ProductPageTest, AProductWhosePortAnotherDeviceTookEndsTheRunAndThePageShowsItDisconnected)
{
    // Reports the port's own node until the simulated device has logged its first activation, and
    // a different node afterwards. The change thus falls between the two modules of the run: the
    // first is complete and the second has not been started.
    rig.environment.portIdentity = [this](const QString &port) {
        const bool taken = !rig.lines(0, QStringLiteral("activated target=")).isEmpty();
        return std::optional(serial::PortIdentity{.node = taken ? QStringLiteral("/dev/pts/another") : port});
    };
    auto p = connectedPage();
    p->onReleaseSelected(release());
    EXPECT_EQ(p->connectionLabel(), QStringLiteral("Connected to"));
    p->startUpdate();
    UpdateProgressDialogModel *dialog = p->updateDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(testing::waitUntil([&] { return dialog->finished(); }, 60s));
    const QString line =
        QStringLiteral("Another device now answers on %1; stopping so that it is not flashed").arg(rig.terminals[0].port);
    // Of the two ready modules one was flashed and the other never tried, so it is counted as not
    // updated instead of failed or aborted.
    EXPECT_EQ(dialog->summaryText(), line + QStringLiteral("\n1 succeeded, 0 failed, 0 aborted, 1 not updated (disconnected)."));
    EXPECT_TRUE(dialog->summaryFailed());
    dialog->done();
    ASSERT_TRUE(testing::waitUntil([&] { return !p->updating(); }, 20s));
    EXPECT_TRUE(p->disconnected());
    EXPECT_EQ(p->connectionLabel(), QStringLiteral("Disconnected from"));
    EXPECT_EQ(p->disconnection(), line);
    EXPECT_FALSE(p->updateEnabled());
    EXPECT_TRUE(recorder.drain().contains(QStringLiteral("error: ") + line));
    // Both calls would set connecting if they were accepted, so the flag staying false shows that
    // they were turned away.
    p->fullRefresh();
    p->refresh();
    EXPECT_FALSE(p->connecting()) << "no refresh or restart reaches the port";
    EXPECT_EQ(rig.lines(0, QStringLiteral("activated target=")).size(), 1) << "nothing more was flashed";
    EXPECT_TRUE(rig.lines(0, QStringLiteral("sysaction")).isEmpty()) << "no power cycle";
}

TEST_F(ProductPageTest, ARunThatThrowsClosesTheDialogAndLeavesThePageUsable)
{
    auto p = connectedPage();
    releases::ReleaseSelection broken = release();
    // Gives the control unit a hash that does not belong to its published file. The run then
    // throws before any segment is sent, which the last check of this test confirms.
    broken.manifest[P::VLT_GCU_ID].fileHash = QString(64, QLatin1Char('0'));
    p->onReleaseSelected(broken);
    recorder.seen.clear();
    p->startUpdate();
    // The test never calls done(): after an exception the page has to close the dialog and leave
    // the updating state by itself.
    ASSERT_TRUE(testing::waitUntil([&] { return !p->updating(); }, 30s));
    EXPECT_EQ(p->updateDialog(), nullptr) << "the progress dialog is closed";
    EXPECT_FALSE(p->connecting());
    EXPECT_EQ(recorder.drain(), QStringList({"error: An unexpected error occurred during the update."}));
    const QStringList logs = testing::logLinesSince(mark);
    // Only the start of the line is compared, because the rest is the text of the exception.
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString &l) { return l.startsWith(QStringLiteral("[1000] ProductPage: Error during update: ")); }))
        << logs.join('\n').toStdString();
    EXPECT_TRUE(p->updateEnabled()) << "the page can start again";
    EXPECT_TRUE(rig.lines(0, QStringLiteral("segment")).isEmpty()) << "nothing was flashed";
}

// Covers a plan that comes out empty although a module is ticked. The power module is missing from
// the manifest, so ticking it enables the run but gives it nothing to flash.
TEST_F(ProductPageTest, AnAdvancedRunThatPlansNothingOffersDone)
{
    auto p = connectedPage();
    releases::ReleaseSelection partial = release();
    partial.manifest.erase(P::GPM_ID);
    p->onReleaseSelected(partial);
    p->toggleAdvancedMode();
    // The control unit is ready and was ticked by entering advanced mode. Left ticked, it would
    // give the run real work.
    p->setTicked(int(P::VLT_GCU_ID), false);
    p->setTicked(int(P::GPM_ID), true); // its release has no entry for it
    ASSERT_EQ(p->selectedDevices(), QSet<P>{P::GPM_ID});
    p->startUpdate();
    ASSERT_NE(p->updateDialog(), nullptr);
    UpdateProgressDialogModel *dialog = p->updateDialog();
    ASSERT_TRUE(testing::waitUntil([&] { return dialog->showDone(); }, 10s));
    EXPECT_EQ(dialog->explanation(), UpdateProgressDialogModel::kNothingToUpdate);
    dialog->done();
    ASSERT_TRUE(testing::waitUntil([&] { return !p->updating(); }, 20s));
    EXPECT_TRUE(recorder.drain().isEmpty());
}

TEST_F(ProductPageTest, AFailedFullRefreshPostsItsBannerAndClearsTheOverlay)
{
    // The unreachable co_return makes this lambda a coroutine, so the exception is stored in the
    // task and surfaces where the page awaits it. Without it the lambda would not be a coroutine
    // and would throw directly from the call.
    rig.environment.softPowerCycle = [](registry::SoftPowerCycle, QString port) -> QCoro::Task<> {
        throw hv::Error(QStringLiteral("Port %1 went away").arg(port));
        co_return;
    };
    auto p = connectedPage();
    recorder.seen.clear();
    // Connecting has already set this flag, so without the reset the check after fullRefresh()
    // would pass whatever the refresh did.
    connectingWhenFrameAwaited = false;
    p->fullRefresh();
    EXPECT_TRUE(connectingWhenFrameAwaited) << "the overlay is up before the power cycle";
    ASSERT_TRUE(testing::waitUntil([&] { return !p->connecting(); }, 10s));
    EXPECT_EQ(recorder.drain(), QStringList({"error: Hard refresh failed."}));
    const QStringList logs = testing::logLinesSince(mark);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString &l) {
        return l.startsWith(QStringLiteral("[900] ProductPage: Error during hard refresh: ")) && l.contains(QStringLiteral("went away"));
    })) << logs.join('\n').toStdString();
    EXPECT_EQ(chips(*p).size(), 3) << "the rows stay";
}

class SilentProductPageTest : public ProductPageTest {
protected:
    // Static because it is called to build the base class argument, before any part of the fixture
    // exists.
    static devsim::PortFaults silent()
    {
        devsim::PortFaults f;
        f.silent = true;
        return f;
    }
    SilentProductPageTest() : ProductPageTest(silent()) {}
};

TEST_F(SilentProductPageTest, AProductThatDoesNotAnswerGetsTheConnectBannerAndThePortIsFreed)
{
    // Shortens the wait for a version report that will not come. It is set before the page is
    // made, as the updator is built from this environment.
    rig.environment.versionTimeout = 300ms;
    auto p = connectedPage();
    EXPECT_EQ(recorder.drain(), QStringList({"error: Failed to connect to device."}));
    EXPECT_FALSE(p->connecting());
    const QStringList logs = testing::logLinesSince(mark);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString &l) { return l.startsWith(QStringLiteral("[900] ProductPage: Error connecting to device: ")); }))
        << logs.join('\n').toStdString();
    // Checked while the page still exists: the failed connect itself has to release the port, not
    // just the page's destruction.
    EXPECT_TRUE(rig.portClosed(0));
    p->refresh();
    EXPECT_TRUE(p->connecting()) << "Refresh is usable after the failure";
    // The second attempt also meets silence. Waiting for its end means the page is destroyed while
    // idle, and the port has to be closed after that too.
    ASSERT_TRUE(testing::waitUntil([&] { return !p->connecting(); }, 10s));
    p.reset();
    EXPECT_TRUE(rig.portClosed(0));
}

// The control unit refuses every flash of the first run (all its attempts); the power module goes
// through. "Retry failed modules" runs again at once, from the same release, with the control unit
// only, and the page's restart comes after the retry.
class RetryProductPageTest : public ProductPageTest {
protected:
    // The number of failures equals the attempts allowed for one module in one run. The first run
    // uses them all up, so the retry meets a working module; a larger number would make the retry
    // fail as well.
    static devsim::PortFaults failingFirstRun()
    {
        devsim::PortFaults f;
        f.flash.failFlashes = updator::kFlashAttemptLimit;
        return f;
    }
    RetryProductPageTest() : ProductPageTest(failingFirstRun()) {}
};

TEST_F(RetryProductPageTest, RetryFailedModulesFlashesOnlyThoseFromTheSameRelease)
{
    auto p = connectedPage();
    p->onReleaseSelected(release());
    p->startUpdate();
    UpdateProgressDialogModel *first = p->updateDialog();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(testing::waitUntil([&] { return first->finished(); }, 60s));
    // Two modules were planned: the control unit used up its attempts, and the run still went on
    // to the power module.
    EXPECT_EQ(first->summaryText(), QStringLiteral("1 succeeded, 1 failed, 0 aborted."));
    EXPECT_TRUE(first->failureText().startsWith(QStringLiteral("Gimbal Control Unit: the module could not write its flash memory (module status 10)")))
        << first->failureText().toStdString();
    ASSERT_TRUE(first->showRetry());
    EXPECT_FALSE(first->showRecover());
    // Unchanged when the second dialog opens, which shows that the hard refresh was put off until
    // after the retry.
    const int framesBefore = frames;
    int opened = 0; // the next dialog may take the freed one's address: count them instead
    // The signal also fires when the dialog is taken away, so only changes that leave a dialog in
    // place are counted. One retry must open exactly one.
    QObject::connect(p.get(), &ProductPageModel::progressDialogChanged, [&] { opened += p->updateDialog() != nullptr; });
    // The page replaces the first dialog from here on, so the pointer to it must not be used
    // again.
    first->retryFailed();
    ASSERT_TRUE(testing::waitUntil([&] { return opened == 1; }, 20s));
    UpdateProgressDialogModel *second = p->updateDialog();
    EXPECT_EQ(frames, framesBefore) << "no restart between the run and its retry";
    ASSERT_TRUE(testing::waitUntil([&] { return second->finished(); }, 60s));
    // The power module succeeded in the first run and must not be flashed twice.
    ASSERT_EQ(second->modules().size(), 1);
    EXPECT_EQ(second->modules()[0].toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Gimbal Control Unit"));
    EXPECT_EQ(second->summaryText(), QStringLiteral("1 device updated successfully."));
    EXPECT_FALSE(second->showRetry());
    second->done();
    ASSERT_TRUE(testing::waitUntil([&] { return !p->updating(); }, 20s));
    // Read after the final refresh, so both the module from the first run and the one from the
    // retry must report their new versions.
    EXPECT_EQ(chips(*p), QStringList({"Gimbal Control Unit: Up to date", "Gimbal Power Module: Up to date",
                                      "Wireless Radio - Gimbal: Up to date"}));
}

} // namespace
} // namespace hv::ui
