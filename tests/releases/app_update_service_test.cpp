// AppUpdateService against a real HTTPS server on 127.0.0.1: version rules, the validation
// order and its messages, installer addresses, and fetch failures; plus where the manifest and
// the firmware root come from (HALVORINE_RELEASE_URL).
#include "support/release_test_support.h"

#include "releases/app_update_service.h"
#include "releases/release_errors.h"
#include "releases/release_storage.h"

#include <QJsonDocument>

namespace hv::releases {
namespace {

using namespace std::chrono_literals;
using testing::runAsync;

// Publishes a manifest in the mirror folder, has the service fetch it from the test server and
// returns the outcome. The static helpers build a valid manifest, so that a test changes only the
// part it is about.
class AppUpdateServiceTest : public testing::ReleaseServerFixture {
protected:
    // Each call overwrites the published manifest and creates a new service, so nothing held by a
    // service carries over from one case to the next. A rule set on the server for this path still
    // applies and can hide the file written here.
    AppUpdateCheckResult check(const QByteArray &manifest, const QString &appVersion, bool force = false)
    {
        // Has to be in place before the check starts, since the service fetches it over HTTPS from
        // the server.
        mirror.write(QStringLiteral("desktop/manifest.json"), manifest);
        AppUpdateService service(QUrl(server.url() + QStringLiteral("desktop/manifest.json")), appVersion);
        return runAsync(service.checkForUpdate(force), 30s);
    }
    static QByteArray manifest(const QJsonObject &windows, const QJsonObject &overrides = {})
    {
        // The defaults go in first and the overrides after them. Inserting an existing key
        // replaces its value, so {"schema_version", 2} takes the place of 1. A key can be changed
        // this way but not removed, which is why the cases with absent keys are written as raw
        // JSON.
        QJsonObject m{{"schema_version", 1}, {"app_id", "com.halvorine.updatetool"}, {"platforms", QJsonObject{{"windows", windows}}}};
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            m.insert(it.key(), it.value());
        return QJsonDocument(m).toJson();
    }
    // The default address is relative, so it resolves against the manifest's own folder and shares
    // its scheme.
    static QJsonObject release(const QString &version, const QString &url = QStringLiteral("setup.exe"))
    {
        return QJsonObject{{"version", version}, {"url", url}, {"release_notes", "## New\n- faster"}};
    }
};

TEST_F(AppUpdateServiceTest, ComparesVersionsPartByPartAsNumbers)
{
    // As text "1.2.10" sorts before "1.2.9", so the first row passes only if the parts are
    // compared as numbers. In the second row the middle part decides, 3 against 2, and the 10 no
    // longer matters. A version that is not exactly three plain numbers does not parse: that logs
    // a warning and counts as up to date. Forcing offers the published version in either case, but
    // the warning is still logged.
    const struct {
        QString app, published;
        bool force;
        AppUpdateAvailability expected;
        bool parseWarning;
    } cases[] = {
        {"1.2.9", "1.2.10", false, AppUpdateAvailability::updateAvailable, false},
        {"1.3.0", "1.2.10", false, AppUpdateAvailability::upToDate, false},
        {"1.9.9", "2.0.0", false, AppUpdateAvailability::updateAvailable, false},
        {"1.2.3", "1.2.3", false, AppUpdateAvailability::upToDate, false},
        {"1.2.3", "1.2.3", true, AppUpdateAvailability::updateAvailable, false},
        {"1.2.3", "1.2.3.4", false, AppUpdateAvailability::upToDate, true},
        {"1.2.3", "1.2.4-beta", false, AppUpdateAvailability::upToDate, true},
        {"1.2.3", "1.2.4-beta", true, AppUpdateAvailability::updateAvailable, true},
        {"1.2", "1.2.4", false, AppUpdateAvailability::upToDate, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.app + QStringLiteral(" vs ") + c.published).toStdString());
        // The log keeps growing through the loop. Without this mark, the "up to date (1.2.3)" line
        // of the fourth row would be found again in the forced fifth row, which expects none.
        const qsizetype before = logLines().size();
        const AppUpdateCheckResult r = check(manifest(release(c.published)), c.app, c.force);
        EXPECT_EQ(r.availability, c.expected);
        // The release details come with an available update and are absent otherwise.
        EXPECT_EQ(r.info.has_value(), c.expected == AppUpdateAvailability::updateAvailable);
        if (r.info) {
            EXPECT_EQ(r.info->version, c.published);
        }
        const QStringList lines = logLines().mid(before);
        // contains() on a string list compares whole lines, so the level, the wording and both
        // versions have to match exactly.
        EXPECT_EQ(lines.contains(QStringLiteral("[900] AppUpdateService: Failed to parse versions: local=\"%1\", remote=\"%2\"")
                                     .arg(c.app, c.published)),
                  c.parseWarning);
        // Also logged when the versions could not be parsed, because that outcome is reported as
        // up to date too.
        EXPECT_EQ(lines.contains(QStringLiteral("[800] AppUpdateService: App is up to date (%1)").arg(c.app)),
                  c.expected == AppUpdateAvailability::upToDate);
    }
}

TEST_F(AppUpdateServiceTest, ValidatesTheManifestInOrderWithTheFirstFailuresMessage)
{
    // Shared by a missing platform entry and by entries with a missing or mistyped field. The user
    // sees the same message for them, and only the log line tells them apart.
    const QString noRelease = QStringLiteral("No release found for platform \"windows\".");
    // The first row breaks both the schema version and the app id, and the schema message must
    // win. The version has to be a JSON number: the text "1" is refused although the message
    // prints it as 1, while 1.0 passes and that row gets as far as the platforms check.
    const struct {
        const char *what;
        QByteArray body;
        QString message;
        // Left empty where a row makes no claim about the log; it does not mean that nothing is
        // logged.
        QString logged;
    } cases[] = {
        {"schema 2 (and a wrong app id)", manifest(release("9.0.0"), {{"schema_version", 2}, {"app_id", "x"}}),
         "Unsupported manifest schema_version: 2", ""},
        {"schema absent", R"({"app_id": "com.halvorine.updatetool", "platforms": {}})", "Unsupported manifest schema_version: null", ""},
        {"schema as text", manifest(release("9.0.0"), {{"schema_version", "1"}}), "Unsupported manifest schema_version: 1", ""},
        {"other app", manifest(release("9.0.0"), {{"app_id", "com.other.tool"}}),
         "Manifest app_id \"com.other.tool\" does not match expected \"com.halvorine.updatetool\"", ""},
        {"no platforms", R"({"schema_version": 1, "app_id": "com.halvorine.updatetool"})", "Manifest is missing platforms.", ""},
        {"platforms a list", R"({"schema_version": 1.0, "app_id": "com.halvorine.updatetool", "platforms": []})",
         "Manifest is missing platforms.", ""},
        {"no windows", R"({"schema_version": 1, "app_id": "com.halvorine.updatetool", "platforms": {"macos": {}}})", noRelease,
         "[900] AppUpdateService: Platform \"windows\" not found in manifest"},
        {"version a number", manifest(QJsonObject{{"version", 2}, {"url", "a.exe"}}), noRelease,
         "[1000] AppUpdateService: Invalid release entry for platform \"windows\""},
        {"no url", manifest(QJsonObject{{"version", "9.0.0"}}), noRelease, "[1000] AppUpdateService: Invalid release entry for platform \"windows\""},
        {"notes not text", manifest(QJsonObject{{"version", "9.0.0"}, {"url", "a.exe"}, {"release_notes", 5}}), noRelease,
         "[1000] AppUpdateService: Invalid release entry for platform \"windows\""},
        // The entry is there: the message names the real reason, not a missing release.
        {"installer over plain http", manifest(release("9.0.0", "http://downloads.example/setup.exe")),
         "The installer address http://downloads.example/setup.exe uses \"http:\"; the manifest came over https, so only an "
         "https address is accepted",
         "[1000] AppUpdateService: Refused installer address for platform \"windows\""},
        {"installer on a file:// path with an https manifest", manifest(release("9.0.0", "file:///tmp/setup.exe")),
         "The installer address file:///tmp/setup.exe uses \"file:\"; the manifest came over https, so only an https "
         "address is accepted",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = logLines().size();
        // Forced, and with an old app version, so that a manifest wrongly let through would show
        // up as an available update rather than as up to date.
        const AppUpdateCheckResult r = check(c.body, QStringLiteral("1.0.0"), true);
        EXPECT_EQ(r.availability, AppUpdateAvailability::invalidManifest);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(r.info);
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(logLines().mid(before).contains(c.logged)) << logLines().mid(before).join('\n').toStdString();
        }
    }
}

TEST_F(AppUpdateServiceTest, InstallerAddressesResolveAgainstTheManifestsFolder)
{
    // Ends with a slash, so relative addresses are added below desktop/, and "../other/setup.exe"
    // climbs from there to the server's root.
    const QString base = server.url() + QStringLiteral("desktop/");
    const struct {
        QString url;
        QString expected;
    } cases[] = {
        {"installers/setup.exe", base + "installers/setup.exe"},
        {"setup 1.4.exe", base + "setup%201.4.exe"},
        {"../other/setup.exe", server.url() + "other/setup.exe"},
        {"https://cdn.example.com/tool/setup.exe", "https://cdn.example.com/tool/setup.exe"},
    };
    for (const auto &c : cases) {
        const AppUpdateCheckResult r = check(manifest(release("2.0.0", c.url)), QStringLiteral("1.0.0"));
        ASSERT_EQ(r.availability, AppUpdateAvailability::updateAvailable) << c.url.toStdString();
        // Compared in encoded form, because the default text form of a QUrl shows %20 as a space
        // again. An https address on another host comes through unchanged.
        EXPECT_EQ(r.info->downloadUrl.toString(QUrl::FullyEncoded), c.expected);
        EXPECT_EQ(r.info->releaseNotes, QStringLiteral("## New\n- faster"));
    }
    // Release notes may be left out, which gives no value. Notes of the wrong type make the whole
    // entry invalid instead, as the validation test above shows.
    const AppUpdateCheckResult noNotes = check(manifest(QJsonObject{{"version", "2.0.0"}, {"url", "s.exe"}}), QStringLiteral("1.0.0"));
    ASSERT_EQ(noNotes.availability, AppUpdateAvailability::updateAvailable);
    EXPECT_EQ(noNotes.info->releaseNotes, std::nullopt);
}

TEST_F(AppUpdateServiceTest, AFileMirrorsOwnInstallerAddressIsAcceptedAndAnyOtherIsRefusedWithItsReason)
{
    mirror.write(QStringLiteral("desktop/manifest.json"), manifest(release("2.0.0", "installers/setup.exe")));
    const QUrl manifestUrl(mirror.fileUrl() + QStringLiteral("desktop/manifest.json"));
    AppUpdateService offline(manifestUrl, QStringLiteral("1.0.0"));
    const AppUpdateCheckResult r = runAsync(offline.checkForUpdate(false));
    ASSERT_EQ(r.availability, AppUpdateAvailability::updateAvailable) << r.message.toStdString();
    EXPECT_EQ(r.info->downloadUrl, QUrl(mirror.fileUrl() + QStringLiteral("desktop/installers/setup.exe")));

    const AppUpdateCheckResult http = evaluateDesktopManifest(manifest(release("2.0.0", "http://downloads.example/s.exe")),
                                                              "application/json", manifestUrl, QStringLiteral("1.0.0"),
                                                              AppUpdateService::kExpectedAppId, false);
    EXPECT_EQ(http.availability, AppUpdateAvailability::invalidManifest);
    EXPECT_EQ(http.message, QStringLiteral("The installer address http://downloads.example/s.exe is neither an https address nor a "
                                           "file:// address of the offline mirror"));
}

TEST_F(AppUpdateServiceTest, FetchFailuresAreNetworkErrorsWithOneMessage)
{
    const QString message = QStringLiteral("Failed to fetch update manifest.");
    // The rule outranks the valid manifest that check() writes, so the failure can only come from
    // the 404.
    server.setRule(QStringLiteral("/desktop/manifest.json"), {{"status", 404}});
    EXPECT_EQ(check(manifest(release("2.0.0")), QStringLiteral("1.0.0")).message, message);
    EXPECT_TRUE(logLines().contains(QStringLiteral("[900] AppUpdateService: Manifest fetch returned HTTP 404")));
    // Clears the rule. Otherwise the bodies below would never be served, and each check would end
    // at the 404 again.
    server.setRule(QStringLiteral("/desktop/manifest.json"), {});

    // Text that is not JSON, valid JSON that is not an object, and an empty body. All three count
    // as a failed fetch, not as an invalid manifest.
    for (const QByteArray &body : {QByteArray("not json"), QByteArray("[1, 2]"), QByteArray()}) {
        const AppUpdateCheckResult r = check(body, QStringLiteral("1.0.0"));
        EXPECT_EQ(r.availability, AppUpdateAvailability::networkError) << body.constData();
        EXPECT_EQ(r.message, message);
    }
    // One line for each of the three bodies; the 404 before them must not add one.
    EXPECT_EQ(logLines().count(QStringLiteral("[1000] AppUpdateService: Failed to parse manifest JSON")), 3);

    // Nothing is expected to listen on port 1, so the connection fails before there is any HTTP
    // answer. The user gets the same message as for a 404, and the log tells the two apart.
    AppUpdateService refused(QUrl(QStringLiteral("https://127.0.0.1:1/desktop/manifest.json")), QStringLiteral("1.0.0"));
    const AppUpdateCheckResult r = runAsync(refused.checkForUpdate(), 30s);
    EXPECT_EQ(r.availability, AppUpdateAvailability::networkError);
    EXPECT_EQ(r.message, message);
    EXPECT_TRUE(logLines().contains(QStringLiteral("[1000] AppUpdateService: Network error fetching manifest")));
}

TEST(ReleaseStorage, TheAddressComesFromTheEnvironmentAndMustBeHttpsOrAMirror)
{
    // The variable belongs to the whole test process, so its value is kept here and put back at
    // the end for the tests that follow.
    const QByteArray saved = qgetenv("HALVORINE_RELEASE_URL");
    const struct {
        const char *value;
        const char *root; // empty: refused
    } cases[] = {
        {"https://mirror.example/bucket/", "https://mirror.example/bucket/"},
        {"https://mirror.example/bucket", "https://mirror.example/bucket/"},
        {"file:///media/usb/halvorine", "file:///media/usb/halvorine/"},
        {"http://mirror.example/bucket/", ""},
        {"ftp://mirror.example/", ""},
        {"mirror", ""},
    };
    for (const auto &c : cases) {
        qputenv("HALVORINE_RELEASE_URL", c.value);
        if (*c.root) {
            // The root is given a closing slash when it lacks one. By the rules for relative
            // addresses, "firmware/" resolved against ".../bucket" would replace "bucket" instead
            // of going below it.
            EXPECT_EQ(releaseStorageUrl().toString(), QString::fromLatin1(c.root));
            EXPECT_EQ(firmwareRootUrl().toString(), QString::fromLatin1(c.root) + QStringLiteral("firmware/"));
            EXPECT_EQ(AppUpdateService().manifestUrl().toString(), QString::fromLatin1(c.root) + QStringLiteral("desktop/manifest.json"));
        } else {
            // Plain http, ftp and a word without a scheme are refused with an exception, not
            // replaced by the default address.
            EXPECT_THROW(releaseStorageUrl(), ReleaseFormatError) << c.value;
        }
    }
    qunsetenv("HALVORINE_RELEASE_URL");
    // With the variable unset, the built-in address applies, and it must be https as well.
    EXPECT_TRUE(releaseStorageUrl().toString().startsWith(QStringLiteral("https://")));
    if (!saved.isEmpty())
        qputenv("HALVORINE_RELEASE_URL", saved);
}

} // namespace
} // namespace hv::releases
