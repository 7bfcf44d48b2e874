// The release catalogue's rules over a table of release lists (date order, the four lists,
// defaults, labels, patch unlocking, internal mode), and its load and select steps against a
// real HTTPS server: the selection reported, and each failure class with its warning and banner.
#include "support/release_test_support.h"

#include "services/notification_sink.h"
#include "releases/release_catalogue.h"
#include "releases/release_date.h"
#include "releases/release_lists.h"

namespace hv::releases {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProduct;
using testing::runAsync;

// Builds a live release with a package key made from the name, so "B1" gives "pkg_b1". The channel
// goes through channelFromText, which puts spellings such as "Beta", "PATCH" and the unknown
// "stable" under test too.
ReleaseEntry entry(const QString &name, const QString &channel, const QString &date, const QString &version = QStringLiteral("1.0.0"))
{
    return ReleaseEntry{name, version, QStringLiteral("pkg_") + name.toLower(), channelFromText(channel), date, QString(), true};
}

// Keeps the order of the list, so comparing names checks the sorting as well as the membership.
QStringList names(const QList<ReleaseEntry> &list)
{
    QStringList result;
    for (const ReleaseEntry &r : list)
        result << r.name;
    return result;
}

TEST(ReleaseDate, ParsesOnlyRealDatesInMonthDayYear)
{
    EXPECT_EQ(parseReleaseDate(QStringLiteral("03/27/2025")), QDate(2025, 3, 27));
    EXPECT_EQ(parseReleaseDate(QStringLiteral("3/7/2025")), QDate(2025, 3, 7));
    EXPECT_EQ(parseReleaseDate(QStringLiteral("02/29/2024")), QDate(2024, 2, 29));
    // These cover swapped day and month, days that do not exist (2025 is no leap year), wrong
    // separators, missing parts, a sign, and trailing characters. A parser that stops at the first
    // good prefix would wrongly accept "03/27/2025x".
    for (const char *bad : {"27/03/2025", "02/29/2025", "04/31/2025", "00/10/2025", "03/27/2025 ", "03/27/2025x", "2025-03-27",
                            "03-27-2025", "", "03/27", "+3/27/2025", "03/27/20255"})
        EXPECT_EQ(parseReleaseDate(QString::fromLatin1(bad)), std::nullopt) << bad;
}

TEST(ReleaseLists, OrderListsAndDefaultsFollowTheCatalogueRules)
{
    // Of the lists, the release list is the one put in date order: New (March 2025), then TieA and
    // Stable with equal dates in file order, then Old (2024), then the two whose dates do not
    // parse. Betas and patches keep file order, which is why B1 comes before the newer B2 and P1
    // before the newer P2.
    const struct {
        const char *what;
        QList<ReleaseEntry> releases;
        QStringList releaseList, beta, patches, patchesInternal, internal;
        QString defaultName;
    } cases[] = {
        {"dated newest first, undated after, ties in file order",
         {entry("Old", "release", "11/02/2024"), entry("Undated", "release", "soon"), entry("New", "release", "03/27/2025"),
          entry("TieA", "release", "01/01/2025"), entry("Stable", "stable", "01/01/2025"), entry("Blank", "release", "")},
         {"New", "TieA", "Stable", "Old", "Undated", "Blank"}, {}, {}, {}, {}, "New"},
        {"only beta and patch releases: the newest of all, whatever its channel",
         {entry("B1", "beta", "01/05/2025"), entry("P1", "patch", "02/01/2025"), entry("B2", "Beta", "01/20/2025")},
         {}, {"B1", "B2"}, {}, {"P1"}, {}, "P1"},
        {"every channel; internal releases only in internal mode",
         {entry("I1", "internal", "05/01/2025"), entry("R1", "release", "01/01/2025"), entry("P1", "PATCH", "06/01/2025"),
          entry("P2", "patch", "07/01/2025"), entry("B1", "beta", "08/01/2025")},
         {"R1"}, {"B1"}, {}, {"P1", "P2"}, {"I1"}, "R1"},
        {"empty", {}, {}, {}, {}, {}, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names(releaseLists::releaseCategory(c.releases)), c.releaseList);
        EXPECT_EQ(names(releaseLists::beta(c.releases)), c.beta);
        // With no patch unlocked and internal mode off, patches stay hidden; the next call differs
        // only in the mode and shows them.
        EXPECT_EQ(names(releaseLists::patches(c.releases, {}, false)), c.patches);
        EXPECT_EQ(names(releaseLists::patches(c.releases, {}, true)), c.patchesInternal);
        EXPECT_EQ(names(releaseLists::internal(c.releases, true)), c.internal);
        EXPECT_TRUE(releaseLists::internal(c.releases, false).isEmpty());
        // The release channel comes first, so R1 is chosen although everything else in its case is
        // newer. Only when that channel is empty does the newest of the rest win: P1 of 02/01 over
        // B2 of 01/20.
        const auto chosen = releaseLists::defaultRelease(c.releases);
        // A missing release becomes an empty QString, which equals the "" in the table.
        EXPECT_EQ(chosen ? chosen->name : QString(), c.defaultName);
    }
}

// What `update` installs unnamed: the newest live release of the release channel (or an unknown
// one), never a later draft, beta, patch or internal release; none when only those are listed.
TEST(ReleaseLists, TheCommandLineDefaultIsTheNewestLiveRelease)
{
    // Takes the entry by value, so the change is made to a copy.
    const auto draft = [](ReleaseEntry r) {
        r.live = false;
        return r;
    };
    // Unlike defaultRelease, this choice has no fallback to other channels and skips releases that
    // are not live. In the first case four later entries are passed over for Public, which then
    // beats Older by date.
    const struct {
        const char *what;
        QList<ReleaseEntry> releases;
        QString chosen;
    } cases[] = {
        {"a later draft, internal, patch and beta",
         {draft(entry("Draft", "release", "09/01/2025")), entry("Internal", "internal", "08/01/2025"),
          entry("Patch", "patch", "07/01/2025"), entry("Beta", "beta", "06/01/2025"), entry("Public", "release", "01/01/2025"),
          entry("Older", "release", "01/01/2024")},
         "Public"},
        {"an unknown channel reads as release", {entry("Stable", "stable", "02/01/2025"), entry("Public", "release", "01/01/2025")},
         "Stable"},
        {"only drafts, patches and internal releases",
         {draft(entry("Draft", "release", "09/01/2025")), entry("Patch", "patch", "07/01/2025"), entry("I", "internal", "01/01/2025")},
         ""},
        {"empty", {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto chosen = releaseLists::installableDefault(c.releases);
        EXPECT_EQ(chosen ? chosen->name : QString(), c.chosen);
    }
}

// Keeps the banners in the order they were posted, so a test can check both their text and their
// number.
class RecordingSink : public services::NotificationSink {
public:
    void postError(const QString &message) override { errors << message; }
    QStringList errors;
};

// A test publishes a list, makes a catalogue and runs load or select; what the catalogue did is
// then read from reported, sink and the log.
class ReleaseCatalogueTest : public testing::ReleaseServerFixture {
protected:
    // Each named package gets one small file, at version 1.0.0 whatever the list says. A package
    // may be in the list yet left out here, which leaves it without a manifest on the server.
    void publish(const QByteArray &releasesJson, const QStringList &packages)
    {
        mirror.writeReleases(QStringLiteral("vlt"), releasesJson);
        for (const QString &p : packages)
            mirror.addFirmware(QStringLiteral("vlt"), p, 2, QStringLiteral("1.0.0"), QStringLiteral("gcu.bin"), "x");
    }
    // The catalogue is given a pointer to sink and a callback that captures the fixture, so it has
    // to be gone before the fixture is.
    std::unique_ptr<ReleaseCatalogue> catalogue(bool internalMode = false)
    {
        return std::make_unique<ReleaseCatalogue>(
            HalvorineProduct::voranLtGimbal,
            std::make_shared<S3ReleaseRepository>(httpsRoot(), cacheRoot(), 1500ms), internalMode, &sink,
            [this](const std::optional<ReleaseSelection> &s) { reported.push_back(s); });
    }
    // Returns the catalogue's warnings without their prefix. The 23 is the length of "[900]
    // ReleaseSelector: " and must change with it. The log builds up over a test, so callers
    // compare counts or look at the last line.
    QStringList warnings() const
    {
        QStringList result;
        for (const QString &line : logLines()) {
            if (line.startsWith(QStringLiteral("[900] ReleaseSelector: ")))
                result << line.mid(23);
        }
        return result;
    }

    RecordingSink sink;
    // One element for each report; an empty optional is the report of a failed load.
    std::vector<std::optional<ReleaseSelection>> reported;
};

// Autumn stands before the newer Spring, so file order would give the wrong default. The beta,
// patch and internal entries are dated later still, so taking the newest of all would be wrong
// too.
const QByteArray kList = R"({"schema_version": 1, "product": "vlt", "releases": [
  {"name": "Autumn", "version": "2.0.0", "package_key": "autumn", "channel": "release", "release_date": "11/02/2024", "release_notes": "", "live": true},
  {"name": "Spring", "version": "2.1.0", "package_key": "spring", "channel": "release", "release_date": "03/27/2025", "release_notes": "", "live": false},
  {"name": "Trial", "version": "2.2.0-b", "package_key": "trial", "channel": "beta", "release_date": "04/01/2025", "release_notes": "", "live": true},
  {"name": "patch-1234abcd", "version": "2.1.1", "package_key": "fix", "channel": "patch", "release_date": "04/02/2025", "release_notes": "", "live": true},
  {"name": "Lab", "version": "3.0.0", "package_key": "lab", "channel": "internal", "release_date": "04/03/2025", "release_notes": "", "live": true}]})";

TEST_F(ReleaseCatalogueTest, LoadsTheLatestReleaseSelectsOthersAndUnlocksPatches)
{
    publish(kList, {"autumn", "spring", "trial", "fix", "lab"});
    auto c = catalogue();
    EXPECT_EQ(c->label(), QStringLiteral("Select Release"));
    // Unlocking looks the ID up in the loaded list, so before load it is refused with a message of
    // its own.
    EXPECT_EQ(c->unlockPatch(QStringLiteral("patch-1234abcd")), QStringLiteral("Release metadata is not loaded yet. Try again."));
    runAsync(c->load());
    // These two are assertions because the lines below read reported[0] and its value.
    ASSERT_EQ(reported.size(), 1u);
    ASSERT_TRUE(reported[0]);
    // Spring is not live, yet it is the default here: the live flag matters to installableDefault,
    // not to this choice.
    EXPECT_EQ(reported[0]->release.name, QStringLiteral("Spring"));
    EXPECT_EQ(reported[0]->category, ReleaseCategory::release);
    EXPECT_EQ(reported[0]->manifest.size(), 1u);
    EXPECT_EQ(c->label(), QStringLiteral("Latest - 2.1.0"));
    EXPECT_TRUE(c->canOpen());
    EXPECT_EQ(names(c->releaseList()), QStringList({"Spring", "Autumn"}));
    EXPECT_TRUE(c->patchList().isEmpty());
    EXPECT_TRUE(c->internalList().isEmpty());

    // Index 1 is Autumn, the older release. Its label is the bare version, as "Latest" belongs to
    // the newest one.
    runAsync(c->select(c->releaseList()[1], ReleaseCategory::release));
    EXPECT_EQ(c->label(), QStringLiteral("2.0.0"));
    // Outside the release category the label shows the release's name instead of its version.
    runAsync(c->select(c->betaList()[0], ReleaseCategory::beta));
    EXPECT_EQ(c->label(), QStringLiteral("Beta - Trial"));

    EXPECT_EQ(c->unlockPatch(QStringLiteral("   ")), QStringLiteral("Enter a patch ID."));
    EXPECT_EQ(c->unlockPatch(QStringLiteral("patch-0000")), QStringLiteral("Patch ID invalid"));
    EXPECT_EQ(c->unlockPatch(QStringLiteral("Trial")), QStringLiteral("Patch ID invalid")) << "only patch releases unlock";
    // An empty optional means success. Spaces around the ID and its case are ignored, and
    // unlocking the same patch again succeeds without listing it twice.
    EXPECT_EQ(c->unlockPatch(QStringLiteral("  PATCH-1234ABCD ")), std::nullopt);
    EXPECT_EQ(c->unlockPatch(QStringLiteral("patch-1234abcd")), std::nullopt);
    EXPECT_EQ(names(c->patchList()), QStringList({"patch-1234abcd"}));
    EXPECT_EQ(c->label(), QStringLiteral("Beta - Trial")) << "unlocking does not select";
    runAsync(c->select(c->patchList()[0], ReleaseCategory::patch));
    EXPECT_EQ(c->label(), QStringLiteral("Patch - patch-1234abcd"));
    // The log gives the ID as spelled in the list, not as typed, followed by the package key.
    EXPECT_TRUE(logLines().contains(QStringLiteral("[800] ReleaseSelector: Unlocked patch patch-1234abcd (fix)")));
    // The count of packages covers all five entries, including those this mode does not show.
    EXPECT_TRUE(logLines().contains(
        QStringLiteral("[800] ReleaseSelector: ReleasesFile fetched: product=HalvorineProduct.voranLtGimbal, packages=5, patches=1")));
    // A refused patch ID comes back as a return value and raises no banner.
    EXPECT_TRUE(sink.errors.isEmpty());

    // A separate catalogue, for which nothing was unlocked: internal mode by itself shows the
    // patch and the internal release.
    auto internal = catalogue(true);
    runAsync(internal->load());
    EXPECT_EQ(names(internal->patchList()), QStringList({"patch-1234abcd"}));
    EXPECT_EQ(names(internal->internalList()), QStringList({"Lab"}));
    runAsync(internal->select(internal->internalList()[0], ReleaseCategory::internal));
    EXPECT_EQ(internal->label(), QStringLiteral("Internal - Lab"));
}

TEST_F(ReleaseCatalogueTest, LoadFailuresAreClassedLoggedAndPostedAndLeaveNoSelection)
{
    // Failures fall into three classes, network, HTTP and everything else, each with its own
    // warning and banner. The manifest case shows that a good list is not enough: load also needs
    // the default release's manifest, and fails as a whole without it.
    const struct {
        const char *what;
        QByteArray list;
        QJsonObject releasesRule, manifestRule;
        QString warningStart, banner;
    } cases[] = {
        {"no connection", kList, {{"hang", 10}}, {}, "Network error fetching releases: ReleaseNetworkError: No progress",
         "No internet connection. Could not fetch release data."},
        {"status 500", kList, {{"status", 500}}, {}, "HTTP error fetching releases: ReleaseHttpError: Failed to fetch releases.json for vlt: 500",
         "Failed to fetch releases from server."},
        {"404 on the default manifest", kList, {}, {{"status", 404}},
         "HTTP error fetching releases: ReleaseHttpError: Failed to fetch manifest for spring: 404", "Failed to fetch releases from server."},
        {"no releases key", R"({"schema_version": 1, "product": "vlt"})", {}, {},
         "Error fetching releases: StateError: No packages available for this product.", "Failed to load releases."},
        {"malformed list", R"({"schema_version": 1, "product": "vlt", "releases": [{"name": 1}]})", {}, {},
         "Error fetching releases: ReleaseFormatError: releases[0]", "Failed to load releases."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        publish(c.list, {"autumn", "spring"});
        // Both rules are set on every pass, so an empty one replaces what the previous case left.
        // Otherwise the status 500 would still hide the manifest failure in the case after it.
        server.setRule(QStringLiteral("/firmware/vlt/releases.json"), c.releasesRule);
        server.setRule(QStringLiteral("/firmware/vlt/spring/manifest.json"), c.manifestRule);
        sink.errors.clear();
        reported.clear();
        // The log is not cleared between cases, so the new warning is found by counting from here.
        const std::size_t before = warnings().size();
        auto cat = catalogue();
        runAsync(cat->load());
        EXPECT_EQ(sink.errors, QStringList({c.banner}));
        // A failed load still reports, once and with no selection, so a listener learns that
        // loading is over.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_FALSE(reported[0]);
        ASSERT_EQ(warnings().size(), before + 1);
        // Only the start is compared, which leaves the detail that follows free to vary.
        EXPECT_TRUE(warnings().last().startsWith(c.warningStart)) << warnings().last().toStdString();
        EXPECT_EQ(cat->label(), QStringLiteral("Failed to load releases"));
        EXPECT_FALSE(cat->isLoading());
        EXPECT_FALSE(cat->canOpen());
        EXPECT_FALSE(cat->selection());
    }
}

TEST_F(ReleaseCatalogueTest, SelectFailuresKeepTheEarlierSelection)
{
    publish(kList, {"spring"});
    auto c = catalogue();
    runAsync(c->load());
    ASSERT_TRUE(c->selection());
    // The same three classes as for load, but with wording for a selection. Each case fails while
    // fetching the manifest.
    const struct {
        QString package;
        QJsonObject rule;
        QString warningStart, banner;
    } cases[] = {
        {"autumn", {}, "HTTP error selecting release: ReleaseHttpError: Failed to fetch manifest for autumn: 404",
         "Failed to fetch release manifest from server."},
        {"trial", {{"hang", 10}}, "Network error selecting release: ReleaseNetworkError: ", "No internet connection. Could not load release."},
        {"fix", {{"content_type", "application/json; charset=no-such-set"}}, "Error selecting release: ReleaseFormatError: Unsupported charset",
         "Failed to load release."},
    };
    for (const auto &c2 : cases) {
        // Every package first gets a manifest, so that trial and fix can fail only through their
        // rule. Autumn's is then removed again, and its 404 comes from the server itself.
        mirror.write(QStringLiteral("firmware/vlt/%1/manifest.json").arg(c2.package), "{}");
        if (c2.package == QLatin1String("autumn"))
            QFile::remove(mirror.root() + QStringLiteral("/firmware/vlt/autumn/manifest.json"));
        server.setRule(QStringLiteral("/firmware/vlt/%1/manifest.json").arg(c2.package), c2.rule);
        sink.errors.clear();
        // A copy of a listed entry pointed at another package, so the cases differ only in which
        // manifest is fetched.
        ReleaseEntry e = c->releasesFile()->releases[0];
        e.packageKey = c2.package;
        runAsync(c->select(e, ReleaseCategory::beta));
        EXPECT_EQ(sink.errors, QStringList({c2.banner}));
        EXPECT_TRUE(warnings().last().startsWith(c2.warningStart)) << warnings().last().toStdString();
        // The release and the beta category passed to select must both leave no trace: the label
        // is still the one from load.
        EXPECT_EQ(c->label(), QStringLiteral("Latest - 2.1.0"));
        EXPECT_FALSE(c->isLoading());
    }
    // The single report is from load. A failed select does not call back, because the earlier
    // selection still holds.
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(ReleaseCatalogueTest, ASelectorClosedWhileLoadingOnlyLogs)
{
    publish(kList, {"spring"});
    server.setRule(QStringLiteral("/firmware/vlt/releases.json"), {{"status", 503}});
    auto c = catalogue();
    // A QCoro task starts when it is called and runs until it first has to wait, so loading is
    // already under way when the catalogue is destroyed on the next line.
    QCoro::Task<> loading = c->load();
    c.reset();
    // The task now outlives its catalogue, so what remains of load has to finish without touching
    // the object, the sink or the callback. The task is moved because it cannot be copied.
    runAsync(std::move(loading));
    EXPECT_TRUE(sink.errors.isEmpty());
    EXPECT_TRUE(reported.empty());
    // The warning is still written, so a failure leaves a trace even when nobody is there to be
    // told.
    EXPECT_TRUE(warnings().last().startsWith(QStringLiteral("HTTP error fetching releases: "))) << warnings().last().toStdString();
}

} // namespace
} // namespace hv::releases
