// The real executable's releases command against a real HTTPS server on 127.0.0.1 (and a
// file:// mirror with no server): the text table with its widths and cuts, --json with its key
// order, every filter, and the exit codes of usage and fetch failures.
#include "support/tool_runner.h"
#include "support/release_mirror.h"
#include "support/https_test_server.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace hv::testing {
namespace {

// The raw string needs the J delimiter: the date "04/01/2025 (tbc)" contains a parenthesis
// followed by a quote, which would end a plain raw string there. The values sit at the column
// limits: a version of 13 characters next to one of 12, and a package key of 22 next to one of
// exactly 20.
const QByteArray kVlt = R"J({"schema_version": 1, "product": "vlt", "releases": [
  {"name": "Spring release with a rather long name that goes past the limit", "version": "2.1.0-rc12345", "package_key": "vlt_2025_03_spring_pkg",
   "channel": "release", "release_date": "03/27/2025", "release_notes": "", "live": true},
  {"name": "Trial", "version": "2.2.0-beta.1", "package_key": "trial", "channel": "Beta", "release_date": "04/01/2025 (tbc)", "release_notes": "x", "live": false},
  {"name": "patch-77", "version": "2.1.1", "package_key": "p77_exactly_20_chars", "channel": "patch", "release_date": "04/02/2025", "release_notes": "", "live": true},
  {"name": "Odd", "version": "2.0.0", "package_key": "odd", "channel": "stable", "release_date": "04/01/2025", "release_notes": "", "live": true}]})J";
const QByteArray kVoran = R"({"schema_version": 1, "product": "voran", "releases": [
  {"name": "Grün", "version": "1.0.0", "package_key": "g1", "channel": "internal", "release_date": "01/01/2025", "release_notes": "", "live": true}]})";
// The null list makes this product an empty one, so the full table also covers the "No releases
// found." line.
const QByteArray kController = R"({"schema_version": 1, "product": "vrn_controller", "releases": null})";

// A value that is too long is cut so that the three dots still fit in the column: "2.1.0-rc12345"
// becomes "2.1.0-rc1...", 12 characters, while "2.2.0-beta.1" fits exactly and stays whole. Names
// are cut at 48 characters, past the rule under their heading. The entry with the unknown channel
// "stable" is shown as "release" here, though --json gives null for it.
const char *kFullTable = R"(VORAN Controller  [vrn_controller]
----------------------------------
Signed by key 938C8D4AFEBC9120, valid until 2099-12-31T23:59:59Z
No releases found.

VORAN Gimbal  [voran]
---------------------
Signed by key 938C8D4AFEBC9120, valid until 2099-12-31T23:59:59Z
CHANNEL    VERSION      DATE         STATUS   PACKAGE              NAME
---------- ------------ ------------ -------- -------------------- ------------------------
internal   1.0.0        01/01/2025   live     g1                   Grün

VORAN LT Gimbal  [vlt]
----------------------
Signed by key 938C8D4AFEBC9120, valid until 2099-12-31T23:59:59Z
CHANNEL    VERSION      DATE         STATUS   PACKAGE              NAME
---------- ------------ ------------ -------- -------------------- ------------------------
release    2.1.0-rc1... 03/27/2025   live     vlt_2025_03_sprin... Spring release with a rather long name that g...
beta       2.2.0-beta.1 04/01/202... draft    trial                Trial
patch      2.1.1        04/02/2025   live     p77_exactly_20_chars patch-77
release    2.0.0        04/01/2025   live     odd                  Odd

)";

// Gives each test its own mirror, server and home, and starts the tool as a separate process.
// Tests change what the tool meets by rewriting the mirror or by setting a rule on the server for
// one path.
class ReleasesCommand : public ::testing::Test {
protected:
    // Also called by hand inside a test to put back lists that a case has deleted or spoiled. It
    // rewrites the files only; a rule set on the server stays until it is replaced.
    void SetUp() override
    {
        ASSERT_GT(server.port(), 0);
        mirror.writeReleases(QStringLiteral("vlt"), kVlt);
        mirror.writeReleases(QStringLiteral("voran"), kVoran);
        mirror.writeReleases(QStringLiteral("vrn_controller"), kController);
    }
    // Runs "releases" with the given arguments. An empty storage means the test server, and
    // trustServer = false leaves the CA variable out. A test that waits on a slow server has to
    // raise timeoutMs above the default of 20 s.
    ToolRun run(const QStringList &args, const QString &storage = {}, bool trustServer = true, int timeoutMs = 20000) const
    {
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("HALVORINE_RELEASE_URL"), storage.isEmpty() ? server.url() : storage);
        if (trustServer)
            env.insert(QStringLiteral("HALVORINE_CA_FILE"), server.caFile());
        return home.runExact(QStringList{QStringLiteral("releases")} + args, env, {}, timeoutMs);
    }

    // Must stay above the server: members are built in the order they are declared, and the server
    // takes its root directory from the mirror.
    ReleaseMirror mirror;
    HttpsTestServer server{mirror.root()};
    ToolRunner home;
};

// Compares the whole output character by character, so a changed width, cut, blank line or product
// order shows up here.
TEST_F(ReleasesCommand, PrintsEveryProductsTableWithItsWidthsAndCuts)
{
    const ToolRun r = run({});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(QString::fromUtf8(r.out), QString::fromUtf8(kFullTable));
    // Each list, then the key list and both signatures (the default build checks them).
    QStringList paths;
    // Four requests per product, in this order: the list, the two key files, the list's signature.
    // The key files are fetched again for each product, so a cache added between products would
    // change this expectation.
    for (const char *product : {"vrn_controller", "voran", "vlt"})
        paths << QStringLiteral("/firmware/%1/releases.json").arg(product) << "/keys.json" << "/keys.json.minisig"
              << QStringLiteral("/firmware/%1/releases.json.minisig").arg(product);
    EXPECT_EQ(server.getPaths(), paths);

    // The same from a file mirror, with no server involved.
    const ToolRun offline = run({}, mirror.fileUrl(), false);
    EXPECT_EQ(offline.exitCode, 0) << offline.err.constData();
    EXPECT_EQ(offline.out, r.out);
    // 3 products with 4 requests each make 12. The count has not grown since the first run, which
    // proves that the file mirror run did not touch the server.
    EXPECT_EQ(server.getPaths().size(), 12);
}

// Checks the text itself and not the parsed JSON, because parsing would lose the key order and the
// indent that scripts and readers may see.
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
    "live": true,
    "signedBy": "938C8D4AFEBC9120",
    "validUntil": "2099-12-31T23:59:59Z"
  }
]
)"));
    // The same option in its "--product=vlt" form, so both spellings are covered.
    const ToolRun odd = run({QStringLiteral("--json"), QStringLiteral("--product=vlt")});
    const QJsonArray all = QJsonDocument::fromJson(odd.out).array();
    ASSERT_EQ(all.size(), 4);
    // isNull() is false for a key that is absent, since Qt reports that as undefined. The key
    // therefore has to be present with the value null.
    EXPECT_TRUE(all[3].toObject().value(QStringLiteral("channel")).isNull()) << "a channel this build does not know is null";
    EXPECT_EQ(all[1].toObject().value(QStringLiteral("live")), QJsonValue(false));
}

// Filters go by the channel as it was read, not as the table shows it: "Odd" prints as "release",
// yet --channel release leaves it out. The filter ignores case, and one that matches nothing is a
// success with exit code 0.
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
    };
    for (const auto &c : cases) {
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args.join(' ').toStdString() << r.err.constData();
        QStringList names;
        // An absent "product" or "name" reads as an empty string, so it appears as a wrong name in
        // the comparison instead of stopping the loop.
        for (const QJsonValue &v : QJsonDocument::fromJson(r.out).array())
            names << v[QStringLiteral("product")].toString() + QLatin1Char('/') + v[QStringLiteral("name")].toString();
        EXPECT_EQ(names, c.names) << c.args.join(' ').toStdString();
    }
    // In the table form, a product whose releases are all filtered out keeps its heading and
    // signature line, so the user sees that it was asked for and had nothing.
    const ToolRun none = run({QStringLiteral("--product=voran"), QStringLiteral("--channel=beta")});
    EXPECT_EQ(QString::fromUtf8(none.out), QStringLiteral("VORAN Gimbal  [voran]\n---------------------\n"
                                                               "Signed by key 938C8D4AFEBC9120, valid until 2099-12-31T23:59:59Z\n"
                                                               "No releases found.\n\n"));
}

TEST_F(ReleasesCommand, UsageProblemsEndWithExitCode2)
{
    const struct {
        const char *what;
        QStringList args;
        // The start of the expected error output. For the unknown option only "Error: " is fixed,
        // and the rest of the wording is left open.
        QString err;
    } cases[] = {
        {"unknown product", {"--product", "dolly"}, "Error: unknown product \"dolly\".\nValid products:\n  vrn_controller\n  voran\n  vlt\n"},
        {"unknown option", {"--colour"}, "Error: "},
        // A channel the tool does not know is a usage error, not an empty list.
        {"unknown channel", {"--channel", "stable"}, "Error: unknown channel \"stable\". Channels: release, patch, beta, internal.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(QString::fromUtf8(r.err).startsWith(c.err)) << r.err.constData();
    }
    // Asking for help is no usage problem: it ends with 0 and prints to standard output.
    const ToolRun help = run({QStringLiteral("-h")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: halvorine_update_tool releases [options]\n\nLists firmware releases available on the server.\n\nOptions:"))
        << help.out.constData();
    EXPECT_TRUE(help.out.contains("Filter by channel (release, patch, beta, internal).")) << help.out.constData();
}

// Every failure to fetch a list ends with exit 4 and one line that names the product and the
// cause, in the words the update run uses for a failed download: never a bare "failed".
TEST_F(ReleasesCommand, AFailedFetchSaysItsCauseOnOneLine)
{
    HttpsTestServer otherCa; // its CA did not sign this server's certificate
    const QString list = QStringLiteral("/firmware/voran/releases.json");
    // server.url() already ends in a slash, so the path is added without one, while `list` keeps
    // its leading slash for the mirror path and the rule.
    const QString address = server.url() + QStringLiteral("firmware/voran/releases.json");
    const QString start = QStringLiteral("Error: failed to fetch releases from server for voran: ");
    const struct {
        const char *what;
        QJsonObject rule;
        // Runs after SetUp() and after the rule is set, so what it removes or rewrites is what the
        // tool meets.
        std::function<void()> arrange;
        // Empty means the variable is not set at all, so the tool is left without the CA that
        // signed the test server's certificate.
        QString caFile;
        QString cause; // what follows `start` to the end of the line, or up to a "*"
    } cases[] = {
        {"status 500", {{"status", 500}}, {}, server.caFile(), "the server answered 500 (internal server error).\n"},
        {"missing list", {}, [&] { QFile::remove(mirror.root() + list); }, server.caFile(), "the server answered 404 (not found).\n"},
        {"malformed list", {}, [&] { mirror.writeReleases(QStringLiteral("voran"), "{\"schema_version\": 1}"); }, server.caFile(),
         "releases.json: missing key \"product\".\n"},
        // Accepted and never answered: ended by the document deadline (scaled down here).
        {"stall", {{"hang", 30}}, {}, server.caFile(),
         address + " did not finish within the time limit of 1.5 s for a release document (0 bytes in *"},
        {"redirect loop", {{"redirect", list}}, {}, server.caFile(),
         "too many redirects (more than 50) while fetching " + address + ".\n"},
        {"certificate of another CA", {}, {}, otherCa.caFile(), "the TLS connection to 127.0.0.1 failed*"},
        {"no CA for the certificate", {}, {}, QString(), "the TLS connection to 127.0.0.1 failed*"},
        {"size limit", {{"endless", true}}, {}, server.caFile(),
         address + " sent more than 4194304 bytes, the limit for a release document.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the lists, since the "missing list" and "malformed list" cases damage the
        // mirror and every later case would otherwise fail for their reason.
        SetUp();
        // Set for each case, also when the rule is empty, so that the rule of the case before does
        // not carry over.
        server.setRule(list, c.rule);
        if (c.arrange)
            c.arrange();
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("HALVORINE_RELEASE_URL"), server.url());
        if (!c.caFile.isEmpty())
            env.insert(QStringLiteral("HALVORINE_CA_FILE"), c.caFile);
        // 1500 ms is the "1.5 s" in the stall message. The stall rule hangs for 30 s, well past
        // it, so the deadline is what ends that run. The other cases have to fail for their own
        // cause within the same time.
        env.insert(QStringLiteral("HALVORINE_TEST_TRANSFER_DEADLINE_MS"), QStringLiteral("1500"));
        const ToolRun r = home.runExact({QStringLiteral("releases"), QStringLiteral("--product=voran")}, env);
        EXPECT_EQ(r.exitCode, 4) << r.err.constData();
        const QString err = r.errText();
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << "one line: " << r.err.constData();
        // A "*" stands for wording that differs between runs or systems, such as timings or the
        // TLS library's own text. Only the part before it is compared, and without one the whole
        // line has to match.
        const qsizetype star = c.cause.indexOf(QLatin1Char('*'));
        if (star < 0)
            EXPECT_EQ(err, start + c.cause);
        else
            EXPECT_TRUE(err.startsWith(start + c.cause.left(star))) << r.err.constData();
        // A cause follows the colon, not just the end of the line.
        EXPECT_GT(err.size(), start.size() + 12) << r.err.constData();
        // With a single product that fails, nothing reaches standard output, not even its heading.
        EXPECT_EQ(r.out, QByteArray());
    }

    // Every product asked for: the lists before the failing one are shown, then its line.
    SetUp();
    // Only the second product, voran, fails, so the controller's table is already out when the
    // error comes.
    server.setRule(list, {{"status", 500}});
    const ToolRun all = run({});
    EXPECT_EQ(all.exitCode, 4);
    EXPECT_EQ(all.errText(), start + QStringLiteral("the server answered 500 (internal server error).\n"));
    EXPECT_TRUE(all.outText().startsWith(QStringLiteral("VORAN Controller  [vrn_controller]\n"))) << all.out.constData();
    server.setRule(list, {});
}

// Uses the real limit of 30 s without the shortened deadline, so this test takes at least half a
// minute.
TEST_F(ReleasesCommand, AServerThatStopsSendingFailsAfterThirtySecondsWithoutProgress)
{
    // The three times have to keep their order: the tool gives up at 30 s, the runner would stop
    // it at 80 s, and the server holds the request for 90 s.
    server.setRule(QStringLiteral("/firmware/vlt/releases.json"), {{"hang", 90}});
    QElapsedTimer clock;
    clock.start();
    const ToolRun r = run({QStringLiteral("--product=vlt")}, {}, true, 80000);
    const qint64 ms = clock.elapsed();
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(QString::fromUtf8(r.err), QStringLiteral("Error: failed to fetch releases from server for vlt: no progress for 30000 ms "
                                                       "while fetching %1firmware/vlt/releases.json.\n")
                                            .arg(server.url()));
    // 30 s without progress, with room for a loaded machine's start-up and timers.
    EXPECT_GE(ms, 29000);
    // Below the 90 s of the rule, so the run cannot have ended because the server let go.
    EXPECT_LT(ms, 60000);
}

// Covers two things: control characters from the server are made visible instead of reaching the
// terminal, and each limit (CA file, deadline, size) ends the run with its own message and code.
TEST_F(ReleasesCommand, ServerTextNeverDrivesTheTerminalAndEveryBoundEndsTheRunWithItsCode)
{
    // An escape sequence, a bell, a carriage return and a line break in what the server says.
    mirror.writeReleases(QStringLiteral("vlt"), R"({"schema_version": 1, "product": "vlt", "releases": [
      {"name": "Evil\u001b[31mRED\u0007\r\nFAKE", "version": "1.0\u001b[2J", "package_key": "k\u009b1", "channel": "release",
       "release_date": "01/01/2025", "release_notes": "", "live": true}]})");
    const ToolRun table = run({QStringLiteral("--product=vlt")});
    EXPECT_EQ(table.exitCode, 0) << table.err.constData();
    // The line feed is missing from this list because the table ends its own lines with it. The
    // check of the name below covers the one from the server.
    for (const char c : {'\x1b', '\x07', '\r'})
        EXPECT_FALSE(table.out.contains(c)) << table.out.constData();
    // U+009B is the two bytes C2 9B in UTF-8. Looking for 9B alone could also match the tail of an
    // ordinary character.
    EXPECT_FALSE(table.out.contains("\xc2\x9b")) << "no C1 control either";
    const QString out = QString::fromUtf8(table.out);
    // One replacement character for each control character: the last three stand for the bell, the
    // carriage return and the line feed. "FAKE" therefore stays on the row of its release and
    // cannot pass for a row of its own.
    EXPECT_TRUE(out.contains(QStringLiteral("Evil\uFFFD[31mRED\uFFFD\uFFFD\uFFFDFAKE"))) << table.out.constData();
    EXPECT_TRUE(out.contains(QStringLiteral("1.0\uFFFD[2J"))) << table.out.constData();

    // JSON escapes them as JSON does, and reads back to the server's own text.
    const ToolRun json = run({QStringLiteral("--product=vlt"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 0);
    for (const char c : {'\x1b', '\x07', '\r'})
        EXPECT_FALSE(json.out.contains(c)) << json.out.constData();
    EXPECT_TRUE(json.out.contains("Evil\\u001b[31mRED\\u0007\\r\\nFAKE")) << json.out.constData();
    // The table changes the text for display, but JSON must not: after parsing, the key is exactly
    // what the server sent, control character included.
    EXPECT_EQ(QJsonDocument::fromJson(json.out).array().at(0).toObject().value("package_key").toString(), QStringLiteral("k\u009b1"));

    // The CA file: only a regular file of sane size, refused at start-up (exit 1) at once.
    QElapsedTimer clock;
    clock.start();
    // Built by hand because run() can only set the server's own CA file or none.
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("HALVORINE_RELEASE_URL"), server.url());
    // A device that never ends, so a tool that simply read the file to its end would not come
    // back. The message shows that the kind of file is checked instead.
    env.insert(QStringLiteral("HALVORINE_CA_FILE"), QStringLiteral("/dev/zero"));
    const ToolRun zero = home.runExact({QStringLiteral("releases")}, env);
    EXPECT_EQ(zero.exitCode, 1);
    EXPECT_EQ(QString::fromUtf8(zero.err),
              QStringLiteral("Error: the application cannot start: Cannot read CA file /dev/zero: it is not a regular file\n"));
    EXPECT_LT(clock.elapsed(), 10000);

    // A list that drips in: ended by the document deadline (scaled down here), not left "loading".
    server.setRule(QStringLiteral("/firmware/vlt/releases.json"), {{"drip", 1.0}});
    // Replaces the /dev/zero entry in the same environment, which the two remaining runs share.
    env.insert(QStringLiteral("HALVORINE_CA_FILE"), server.caFile());
    // 2000 ms is the "2 s" expected in the message below.
    env.insert(QStringLiteral("HALVORINE_TEST_TRANSFER_DEADLINE_MS"), QStringLiteral("2000"));
    clock.restart();
    const ToolRun drip = home.runExact({QStringLiteral("releases"), QStringLiteral("--product=vlt")}, env);
    EXPECT_EQ(drip.exitCode, 4);
    EXPECT_TRUE(QString::fromUtf8(drip.err).startsWith(QStringLiteral("Error: failed to fetch releases from server for vlt: %1")
                                                           .arg(server.url())))
        << drip.err.constData();
    EXPECT_TRUE(drip.err.contains("did not finish within the time limit of 2 s for a release document")) << drip.err.constData();
    // Less than the 30 s allowed without progress, so it was the deadline for the whole document
    // that ended the run.
    EXPECT_LT(clock.elapsed(), 15000);

    // A list without end: cut at the document size limit.
    server.setRule(QStringLiteral("/firmware/vlt/releases.json"), {{"endless", true}});
    // The 2 s deadline still applies here, so 4194304 bytes, 4 x 1024 x 1024, have to arrive
    // before it runs out for the size limit to be the cause reported.
    const ToolRun endless = home.runExact({QStringLiteral("releases"), QStringLiteral("--product=vlt")}, env);
    EXPECT_EQ(endless.exitCode, 4);
    EXPECT_TRUE(endless.err.contains("sent more than 4194304 bytes, the limit for a release document")) << endless.err.constData();
}

} // namespace
} // namespace hv::testing
