// The real executable's releases command against a real HTTPS server on 127.0.0.1 (and a
// file:// mirror with no server): the text table with its widths and cuts, --json with its key
// order, every filter, and the exit codes of usage and fetch failures.
#include "cli/run_tool.h"
#include "release_mirror.h"
#include "services/https_test_server.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace hv::testing {
namespace {

const QByteArray kVlt = R"J({"schema_version": 1, "product": "vlt", "releases": [
  {"name": "Spring release with a rather long name that goes past the limit", "version": "2.1.0-rc12345", "package_key": "vlt_2025_03_spring_pkg",
   "channel": "release", "release_date": "03/27/2025", "release_notes": "", "live": true},
  {"name": "Trial", "version": "2.2.0-beta.1", "package_key": "trial", "channel": "Beta", "release_date": "04/01/2025 (tbc)", "release_notes": "x", "live": false},
  {"name": "patch-77", "version": "2.1.1", "package_key": "p77_exactly_20_chars", "channel": "patch", "release_date": "04/02/2025", "release_notes": "", "live": true},
  {"name": "Odd", "version": "2.0.0", "package_key": "odd", "channel": "stable", "release_date": "04/01/2025", "release_notes": "", "live": true}]})J";
const QByteArray kVoran = R"({"schema_version": 1, "product": "voran", "releases": [
  {"name": "Grün", "version": "1.0.0", "package_key": "g1", "channel": "internal", "release_date": "01/01/2025", "release_notes": "", "live": true}]})";
const QByteArray kController = R"({"schema_version": 1, "product": "vrn_controller", "releases": null})";

const char *kFullTable = R"(VORAN Controller  [vrn_controller]
----------------------------------
No releases found.

VORAN Gimbal  [voran]
---------------------
CHANNEL    VERSION      DATE         STATUS   PACKAGE              NAME
---------- ------------ ------------ -------- -------------------- ------------------------
internal   1.0.0        01/01/2025   live     g1                   Grün

VORAN LT Gimbal  [vlt]
----------------------
CHANNEL    VERSION      DATE         STATUS   PACKAGE              NAME
---------- ------------ ------------ -------- -------------------- ------------------------
release    2.1.0-rc1... 03/27/2025   live     vlt_2025_03_sprin... Spring release with a rather long name that g...
beta       2.2.0-beta.1 04/01/202... draft    trial                Trial
patch      2.1.1        04/02/2025   live     p77_exactly_20_chars patch-77
release    2.0.0        04/01/2025   live     odd                  Odd

)";

class ReleasesCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(server.port(), 0);
        mirror.writeReleases(QStringLiteral("vlt"), kVlt);
        mirror.writeReleases(QStringLiteral("voran"), kVoran);
        mirror.writeReleases(QStringLiteral("vrn_controller"), kController);
    }
    ToolRun run(const QStringList &args, const QString &storage = {}, bool trustServer = true, int timeoutMs = 20000) const
    {
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("HALVORINE_RELEASE_URL"), storage.isEmpty() ? server.url() : storage);
        if (trustServer)
            env.insert(QStringLiteral("HALVORINE_CA_FILE"), server.caFile());
        return home.run(QStringList{QStringLiteral("releases")} + args, env, {}, timeoutMs);
    }

    ReleaseMirror mirror;
    HttpsTestServer server{mirror.root()};
    ToolHome home;
};

TEST_F(ReleasesCommand, PrintsEveryProductsTableWithItsWidthsAndCuts)
{
    const ToolRun r = run({});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(QString::fromUtf8(r.out), QString::fromUtf8(kFullTable));
    EXPECT_EQ(server.getPaths(), QStringList({"/firmware/vrn_controller/releases.json", "/firmware/voran/releases.json",
                                              "/firmware/vlt/releases.json"}));

    // The same from a file mirror, with no server involved.
    const ToolRun offline = run({}, mirror.fileUrl(), false);
    EXPECT_EQ(offline.exitCode, 0) << offline.err.constData();
    EXPECT_EQ(offline.out, r.out);
    EXPECT_EQ(server.getPaths().size(), 3);
}

TEST_F(ReleasesCommand, PrintsJsonWithTwoSpaceIndentAndKeysInOrder)
{
    const ToolRun r = run({QStringLiteral("--json"), QStringLiteral("--product"), QStringLiteral("voran")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(QString::fromUtf8(r.out), QStringLiteral(R"([
  {
    "product": "voran",
    "name": "Grün",
    "version": "1.0.0",
    "package_key": "g1",
    "channel": "internal",
    "release_date": "01/01/2025",
    "live": true
  }
]
)"));
    const ToolRun odd = run({QStringLiteral("--json"), QStringLiteral("--product=vlt")});
    const QJsonArray all = QJsonDocument::fromJson(odd.out).array();
    ASSERT_EQ(all.size(), 4);
    EXPECT_TRUE(all[3].toObject().value(QStringLiteral("channel")).isNull()) << "a channel this build does not know is null";
    EXPECT_EQ(all[1].toObject().value(QStringLiteral("live")), QJsonValue(false));
}

TEST_F(ReleasesCommand, FiltersByProductAndChannel)
{
    const struct {
        QStringList args;
        QStringList names; // "product/name" in output order
    } cases[] = {
        {{"--json"}, {"voran/Grün", "vlt/Spring release with a rather long name that goes past the limit", "vlt/Trial", "vlt/patch-77", "vlt/Odd"}},
        {{"--json", "--product", "vlt", "--channel", "beta"}, {"vlt/Trial"}},
        {{"--json", "--channel=BETA"}, {"vlt/Trial"}},
        {{"--json", "--channel", "release"}, {"vlt/Spring release with a rather long name that goes past the limit"}},
        {{"--json", "--channel", "internal"}, {"voran/Grün"}},
        {{"--json", "--channel", "patch", "--product", "voran"}, {}},
        {{"--json", "--channel", "stable"}, {}},
    };
    for (const auto &c : cases) {
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args.join(' ').toStdString() << r.err.constData();
        QStringList names;
        for (const QJsonValue &v : QJsonDocument::fromJson(r.out).array())
            names << v[QStringLiteral("product")].toString() + QLatin1Char('/') + v[QStringLiteral("name")].toString();
        EXPECT_EQ(names, c.names) << c.args.join(' ').toStdString();
    }
    const ToolRun none = run({QStringLiteral("--product=voran"), QStringLiteral("--channel=beta")});
    EXPECT_EQ(QString::fromUtf8(none.out), QStringLiteral("VORAN Gimbal  [voran]\n---------------------\nNo releases found.\n\n"));
}

TEST_F(ReleasesCommand, UsageProblemsAndFetchFailuresEndWithTheirCodes)
{
    const QString fetchFailed = QStringLiteral("Error: failed to fetch releases from server.\n");
    const struct {
        const char *what;
        QStringList args;
        std::function<void()> arrange;
        bool trust;
        int code;
        QString err;
    } cases[] = {
        {"unknown product", {"--product", "dolly"}, {}, true, 2,
         "Error: unknown product \"dolly\".\nValid products:\n  vrn_controller\n  voran\n  vlt\n"},
        {"unknown option", {"--colour"}, {}, true, 2, "Error: "},
        {"status 500", {}, [&] { server.setRule(QStringLiteral("/firmware/voran/releases.json"), {{"status", 500}}); }, true, 4, fetchFailed},
        {"missing list", {"--product=vlt"}, [&] { QFile::remove(mirror.root() + QStringLiteral("/firmware/vlt/releases.json")); }, true, 4, fetchFailed},
        {"malformed list", {"--json"}, [&] { mirror.writeReleases(QStringLiteral("voran"), "{\"schema_version\": 1}"); }, true, 4, fetchFailed},
        {"untrusted certificate", {"--product=voran"}, {}, false, 4, fetchFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        server.setRule(QStringLiteral("/firmware/voran/releases.json"), {});
        if (c.arrange)
            c.arrange();
        const ToolRun r = run(c.args, {}, c.trust);
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_TRUE(QString::fromUtf8(r.err).startsWith(c.err)) << r.err.constData();
        if (c.code == 4)
            EXPECT_EQ(QString::fromUtf8(r.err), c.err);
    }
    const ToolRun help = run({QStringLiteral("-h")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: halvorine_update_tool.exe releases [options]\n\nLists firmware releases available on the server.\n\nOptions:"))
        << help.out.constData();
    EXPECT_TRUE(help.out.contains("Filter by channel (release, patch, beta, internal).")) << help.out.constData();
}

TEST_F(ReleasesCommand, AServerThatStopsSendingFailsAfterThirtySecondsWithoutProgress)
{
    server.setRule(QStringLiteral("/firmware/vlt/releases.json"), {{"hang", 90}});
    QElapsedTimer clock;
    clock.start();
    const ToolRun r = run({QStringLiteral("--product=vlt")}, {}, true, 80000);
    const qint64 ms = clock.elapsed();
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(QString::fromUtf8(r.err), QStringLiteral("Error: failed to fetch releases from server.\n"));
    // 30 s without progress, with room for a loaded machine's start-up and timers.
    EXPECT_GE(ms, 29000);
    EXPECT_LT(ms, 60000);
}

} // namespace
} // namespace hv::testing
