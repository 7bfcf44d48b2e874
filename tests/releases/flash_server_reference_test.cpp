// The real executable's flash command with a server reference, against a real HTTPS server on
// 127.0.0.1 and halvorine_devsim's modules on pseudo-terminals: download, verify and flash; the
// second run flashes from the cache (only the manifest is fetched); a changed cached byte is
// fetched again; a file:// mirror works with no server; bad references, manifests and files end
// with their exit codes, with nothing flashed and nothing cached that a later run would use.
#include "support/devsim_process.h"
#include "support/tool_runner.h"
#include "mkfw/firmware_image_builder.h"
#include "mkfw/intel_hex_writer.h"
#include "support/release_mirror.h"
#include "support/https_test_server.h"

#include <QDirIterator>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>

namespace hv::e2e {

using namespace hv::testing;

namespace {

// One port whose device has project id 2 and carries a module with the same id, so the device on
// the port is itself the target that the references ending in ":2" flash.
constexpr const char *kScenario = R"({"ports": [{"projectId": 2, "modules": [{"id": 2, "version": "1.0.0"}]}]})";

// The runner's per-user cache folder (XDG_CACHE_HOME beside its TMPDIR) holds the firmware cache.
QString firmwareCacheOf(const ToolRunner &runner)
{
    return QFileInfo(runner.tempDir()).path() + QStringLiteral("/cache/Halvorine/halvorine_update_tool/fw_cache");
}

// `minor` sets both the version and the seed, so the tests in this file work with different
// images. The size must stay above 5002 bytes, because the cache test overwrites two bytes at
// offset 5000.
QByteArray gcuImage(int minor)
{
    mkfw::HalvorineImageSpec spec;
    spec.target = 2;
    spec.major = 2;
    spec.minor = minor;
    spec.size = 30000;
    spec.seed = quint32(minor);
    return mkfw::buildHalvorineImage(spec);
}

// Paths are relative to the folder and sorted, since the directory iterator promises no order.
// Hidden files are listed too, so a leftover temporary file shows up. A folder that does not exist
// gives an empty list, the same as an empty one.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// One HTTPS server, one simulated device and one tool runner for each test. Tests that need a
// fresh cache or another environment create their own runner and pass it to flash().
class FlashServerReference : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the bodies can use
    // sim.ports()[0] without checking it. HALVORINE_CA_FILE makes the tool accept the test
    // server's certificate; a run without it ends in a TLS error.
    void SetUp() override
    {
        ASSERT_GT(server.port(), 0);
        ASSERT_EQ(sim.ports().size(), 1) << sim.error().toStdString();
        tool.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), server.url());
        tool.setEnvironment(QStringLiteral("HALVORINE_CA_FILE"), server.caFile());
    }
    CommandResult flash(const ToolRunner &runner, const QString &reference) const
    {
        return runner.run({QStringLiteral("flash"), reference, QStringLiteral("-p"), sim.ports()[0]}, sim.ports());
    }
    QString cacheRoot() const { return firmwareCacheOf(tool); }

    // Members are constructed in the order they are declared, and that order matters: the server
    // needs the mirror's folder, and the simulator needs the scenario file's path.
    testing::ReleaseMirror mirror;
    testing::HttpsTestServer server{mirror.root()};
    ScenarioFile scenario{kScenario};
    DevSim sim{{"--scenario", scenario.path()}};
    ToolRunner tool;
};

TEST_F(FlashServerReference, DownloadsVerifiesAndFlashesThenFlashesFromTheCache)
{
    const QByteArray image = gcuImage(3);
    mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg_210"), 2, QStringLiteral("2.3.0"), QStringLiteral("gcu.bin"), image);
    const QString manifest = QStringLiteral("/firmware/vlt/pkg_210/manifest.json");
    const QString file = QStringLiteral("/firmware/vlt/pkg_210/gcu.bin");
    const QString cached = cacheRoot() + QStringLiteral("/vlt/pkg_210/gcu.bin");
    // The manifest, then the key list and both signatures (the default build checks them).
    const QStringList signedManifest{manifest, QStringLiteral("/keys.json"), QStringLiteral("/keys.json.minisig"),
                                     manifest + QStringLiteral(".minisig")};

    // The reference names product, package and firmware id. The expected output below shows id 2
    // resolved to GCU_ID.
    const CommandResult first = flash(tool, QStringLiteral("vlt:pkg_210:2"));
    ASSERT_FALSE(first.crashedOrTimedOut) << first.err.toStdString();
    EXPECT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    EXPECT_EQ(first.err, QString());
    // The start is pinned line by line and the end by its last line. The progress output in
    // between is left open.
    EXPECT_TRUE(first.out.startsWith(QStringLiteral("Preparing flash job...\nSource: vlt:pkg_210:2\nResolved product: vlt\n"
                                                    "Resolved package: pkg_210\nResolved firmware: GCU_ID (2)\n"
                                                    "Downloading firmware...\nTarget device: GCU_ID (2)\nPort: %1\n\nStarting flash...\n")
                                         .arg(sim.ports()[0])))
        << first.out.toStdString();
    EXPECT_TRUE(first.out.endsWith(QStringLiteral("Update completed successfully.\n"))) << first.out.toStdString();
    // Compares what the simulated device recorded with the source image byte for byte, so a
    // success message alone is not enough.
    EXPECT_EQ(sim.recordedImage(0, 2), image);
    // The server lists its requests in order and the list is not cleared between runs, so every
    // later expectation repeats the earlier requests and adds its own. Here the manifest and its
    // signatures come before the firmware file.
    EXPECT_EQ(server.getPaths(), signedManifest + QStringList{file});
    // Exactly one file: neither the manifest nor a temporary download stays in the cache.
    EXPECT_EQ(filesBelow(cacheRoot()), QStringList({"vlt/pkg_210/gcu.bin"}));
    EXPECT_TRUE(first.portsOpenAtExit.isEmpty());

    // Again: the verified cached file is flashed; only the manifest is asked for.
    const CommandResult second = flash(tool, QStringLiteral("vlt:pkg_210:2"));
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    // A cached file does not spare the manifest check: the four manifest and signature requests
    // are made again, and only gcu.bin is missing from the new ones.
    EXPECT_EQ(server.getPaths(), signedManifest + QStringList{file} + signedManifest);
    EXPECT_EQ(sim.recordedImage(0, 2), image);

    // One changed byte in the cache: fetched again, and the module gets the right image.
    {
        // The enclosing block closes the file, which flushes the write before the next run reads
        // it.
        QFile f(cached);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The two bytes at offsets 5000 and 5001 are overwritten in place. The file keeps its
        // 30000 bytes, so its size cannot give the change away; only its content can.
        f.seek(5000);
        f.write("\xA5\x5A");
    }
    const CommandResult third = flash(tool, QStringLiteral("vlt:pkg_210:2"));
    EXPECT_EQ(third.exitCode, 0) << third.err.toStdString();
    // The third run adds the four manifest requests and then the firmware file once more.
    EXPECT_EQ(server.getPaths(), signedManifest + QStringList{file} + signedManifest + signedManifest + QStringList{file});
    EXPECT_EQ(sim.recordedImage(0, 2), image);
    QFile f(cached);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The download has replaced the damaged copy, so a later run can use the cache again.
    EXPECT_EQ(f.readAll(), image);
}

TEST_F(FlashServerReference, AFileMirrorFlashesWithNoServerAtAll)
{
    const QByteArray image = gcuImage(7);
    // The firmware is published as Intel HEX, with spaces in the package and file names. The
    // device must still record the plain image, so the run covers both decoding the file and
    // carrying such names through the address and the cache path.
    mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("usb pkg"), 2, QStringLiteral("2.7.0"), QStringLiteral("gcu 2.7.hex"),
                       mkfw::imageToIntelHex(image, 0x08000000));
    // A separate runner with its own cache and no CA file, because no TLS connection is made.
    ToolRunner offline;
    offline.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), mirror.fileUrl());
    const CommandResult r = flash(offline, QStringLiteral("vlt:usb pkg:2"));
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(sim.recordedImage(0, 2), image);
    EXPECT_EQ(filesBelow(firmwareCacheOf(offline)), QStringList({"vlt/usb pkg/gcu 2.7.hex"}));
    // The fixture's server is running all the while, so an empty list shows that the tool asked it
    // for nothing.
    EXPECT_EQ(server.getPaths(), QStringList());
}

TEST_F(FlashServerReference, BadReferencesManifestsAndFilesEndWithTheirCodesAndFlashNothing)
{
    const QByteArray image = gcuImage(9);
    mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("good"), 2, QStringLiteral("2.9.0"), QStringLiteral("gcu.bin"), image);
    mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("zip"), 2, QStringLiteral("2.9.0"), QStringLiteral("gcu.zip"), image);
    mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("gone"), 2, QStringLiteral("2.9.0"), QStringLiteral("gcu.bin"), image);
    // Removed after addFirmware has written the manifest, so the manifest still names a file that
    // the server answers with 404.
    QFile::remove(mirror.root() + QStringLiteral("/firmware/vlt/gone/gcu.bin"));
    // The name leads to a file that exists and the digest is that file's own. Neither a 404 nor a
    // digest mismatch can end this case, only the check of the name.
    mirror.write(QStringLiteral("firmware/vlt/escape/manifest.json"),
                 QStringLiteral(R"({"2": {"version_number": "2.9.0", "filename": "../good/gcu.bin", "file_hash": "%1"}})")
                     .arg(QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()))
                     .toUtf8());
    // Lacks version_number, and the expected message names that key.
    mirror.write(QStringLiteral("firmware/vlt/broken/manifest.json"), "{\"2\": {\"filename\": \"gcu.bin\"}}");
    mirror.write(QStringLiteral("firmware/vlt/good/gcu.hex"), "not hex");
    server.setRule(QStringLiteral("/firmware/vlt/bad/manifest.json"), {{"status", 500}});
    mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("tampered"), 2, QStringLiteral("2.9.0"), QStringLiteral("gcu.bin"), image);
    // The server alters the body on its way out while the file in the mirror stays as it was, so
    // the answer is a normal success with content that does not match the digest.
    server.setRule(QStringLiteral("/firmware/vlt/tampered/gcu.bin"), {{"corrupt", true}});

    const QString downloadFailed = QStringLiteral("Error: failed to download firmware ");
    const QString manifestFailed = QStringLiteral("Error: failed to fetch the package manifest from the server: ");
    // Exit code 2 stands for a reference that is wrong in itself, 4 for a fault found in what the
    // server offers. `trusted` false leaves out the CA file, so the server's certificate is not
    // accepted. `err` is compared as a prefix: entries ending in a newline pin the complete line,
    // the others stop before text that varies, such as a digest.
    const struct {
        QString reference;
        bool trusted;
        int exitCode;
        QString err;
    } cases[] = {
        {"vlt:good:2:extra", true, 2, "Error: server reference must be <product>:<package_key>:<firmware_id>.\n"},
        {"vlt:good:254", true, 2, "Error: unknown firmware ID 254.\n"},
        {"vlt:..:2", true, 2, "Error: package key \"..\" must be a single name"},
        {"vlt:bad:2", true, 4, manifestFailed + "the server answered 500 (internal server error).\n"},
        {"vlt:missing:2", true, 4, manifestFailed + "the server answered 404 (not found).\n"},
        {"vlt:broken:2", true, 4, manifestFailed + "manifest.json[\"2\"]: missing key \"version_number\".\n"},
        {"vlt:good:2", false, 4, manifestFailed + "the TLS connection to 127.0.0.1 failed"},
        {"vlt:good:3", true, 4, "Error: firmware ID 3 not found in package manifest.\n"},
        {"vlt:gone:2", true, 4, downloadFailed + "gcu.bin: the server answered 404 (not found).\n"},
        {"vlt:tampered:2", true, 4, downloadFailed + "gcu.bin: downloaded file hash mismatch for gcu.bin: expected="},
        {"vlt:escape:2", true, 4,
         downloadFailed + "../good/gcu.bin: unsafe file name \"../good/gcu.bin\": it must be a single plain path segment.\n"},
        {"vlt:zip:2", true, 4, "Error: unsupported firmware file format: gcu.zip\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reference.toStdString());
        // A new runner for each case gives it a cache of its own, so the files found afterwards
        // were left by this case alone.
        ToolRunner runner;
        runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), server.url());
        if (c.trusted)
            runner.setEnvironment(QStringLiteral("HALVORINE_CA_FILE"), server.caFile());
        const CommandResult r = flash(runner, c.reference);
        ASSERT_FALSE(r.crashedOrTimedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.toStdString();
        // The prefix check does not see what follows, so the newline count makes sure that no
        // second line is printed.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << "one line: " << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("Starting flash..."))) << r.out.toStdString();
        // Only a verified file may stay in the cache (the zip one verified; it just cannot be loaded).
        const QStringList cached = filesBelow(firmwareCacheOf(runner));
        EXPECT_EQ(cached, c.reference == QLatin1String("vlt:zip:2") ? QStringList({"vlt/zip/gcu.zip"}) : QStringList())
            << cached.join(", ").toStdString();
    }
    // Covers all the cases above at once, since they share one simulator: the device must not have
    // received a single firmware segment.
    EXPECT_TRUE(sim.logLines(0, QStringLiteral("rx segment")).isEmpty()) << sim.log(0).toStdString();
    // The "escape" manifest points at this file, and no other case gets as far as downloading it,
    // so a request for it would mean that the path was followed.
    EXPECT_FALSE(server.getPaths().contains(QStringLiteral("/firmware/vlt/good/gcu.bin")));
}

// Whatever keeps the firmware from being had, the one line says why, in the words the update
// run uses for a failed download (never "Check your internet connection" for a digest, a bound
// or the cache): exit 4, nothing flashed, nothing cached.
TEST_F(FlashServerReference, EveryDownloadFailureSaysItsCauseOnOneLine)
{
    const QByteArray image = gcuImage(5);
    mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 2, QStringLiteral("2.5.0"), QStringLiteral("gcu.bin"), image);
    const QString manifest = QStringLiteral("/firmware/vlt/pkg/manifest.json");
    const QString file = QStringLiteral("/firmware/vlt/pkg/gcu.bin");
    const QString fileAddress = server.url() + QStringLiteral("firmware/vlt/pkg/gcu.bin");
    const QString manifestAddress = server.url() + QStringLiteral("firmware/vlt/pkg/manifest.json");
    const QString manifestLine = QStringLiteral("Error: failed to fetch the package manifest from the server: ");
    const QString downloadLine = QStringLiteral("Error: failed to download firmware gcu.bin: ");
    HttpsTestServer otherCa; // its CA did not sign this server's certificate
    // The folder the planted cache link points to; it has to be empty at the end.
    QTemporaryDir outside;
    // One way for a download to fail. The rule changes the server's answer for `path`, and an
    // empty rule leaves it normal, so those cases fail through the CA file or through what
    // `prepare` sets up.
    struct Case {
        const char *name;
        QString path; // whose answer the rule changes
        QJsonObject rule;
        QString caFile;
        std::function<void(const ToolRunner &)> prepare;
        QString err; // standard error starts with it
    };
    // Every message names its own cause, with the address or file concerned where that helps. The
    // redirect points at itself, so it would never end without the bound of 50. The size limit of
    // 67108864 bytes is 64 MiB.
    const Case cases[] = {
        // Accepted and never answered: the manifest by the document deadline, the file by its
        // rate after the grace (both scaled down here).
        {"manifest stalls", manifest, {{"hang", 30}}, server.caFile(), {},
         manifestLine + manifestAddress + " did not finish within the time limit of 1.5 s for a release document (0 bytes in "},
        {"file stalls", file, {{"hang", 30}}, server.caFile(), {},
         downloadLine + fileAddress + " was slower than the minimum average rate of 32 KiB/s after 1.5 s for the firmware file gcu.bin"},
        {"redirect loop", file, {{"redirect", file}}, server.caFile(), {},
         downloadLine + "too many redirects (more than 50) while fetching " + fileAddress + ".\n"},
        {"status 500", file, {{"status", 500}}, server.caFile(), {}, downloadLine + "the server answered 500 (internal server error).\n"},
        {"certificate of another CA", manifest, {}, otherCa.caFile(), {}, manifestLine + "the TLS connection to 127.0.0.1 failed"},
        {"digest mismatch", file, {{"corrupt", true}}, server.caFile(), {},
         downloadLine + "downloaded file hash mismatch for gcu.bin: expected="},
        {"size limit", file, {{"endless", true}}, server.caFile(), {},
         downloadLine + fileAddress + " sent more than 67108864 bytes, the limit for the firmware file gcu.bin.\n"},
        {"refused cache folder", file, {}, server.caFile(),
         [&](const ToolRunner &runner) {
             // Only the parent folder is created. The cache folder's own name must stay free,
             // because the link takes it.
             QDir().mkpath(QFileInfo(firmwareCacheOf(runner)).path());
             // A failed assertion in here leaves only the lambda; the failure is recorded and the
             // case goes on.
             ASSERT_TRUE(QFile::link(outside.path(), firmwareCacheOf(runner)));
         },
         downloadLine + "refusing the firmware cache folder "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.setRule(c.path, c.rule);
        ToolRunner runner;
        runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), server.url());
        runner.setEnvironment(QStringLiteral("HALVORINE_CA_FILE"), c.caFile);
        // Shortens the tool's limits so that the stalled cases end quickly. The expected messages
        // contain this value as "1.5 s", so the two must be changed together.
        runner.setEnvironment(QStringLiteral("HALVORINE_TEST_TRANSFER_DEADLINE_MS"), QStringLiteral("1500"));
        if (c.prepare)
            c.prepare(runner);
        const CommandResult r = flash(runner, QStringLiteral("vlt:pkg:2"));
        // The server is shared by the cases, so the rule has to go before the next one. A manifest
        // left hanging would stop every later case before it reached the firmware file.
        server.setRule(c.path, {});
        ASSERT_FALSE(r.crashedOrTimedOut) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 4) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << "one line: " << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("internet connection"))) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("Starting flash..."))) << r.out.toStdString();
        // For the linked folder the listing would go through the link, so that case is checked
        // separately after the loop.
        if (!QFileInfo(firmwareCacheOf(runner)).isSymLink()) {
            EXPECT_EQ(filesBelow(firmwareCacheOf(runner)), QStringList());
        }
    }
    // Hidden entries are included, so even a temporary file written through the link would be
    // noticed.
    EXPECT_TRUE(QDir(outside.path()).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));
    EXPECT_TRUE(sim.logLines(0, QStringLiteral("rx segment")).isEmpty()) << sim.log(0).toStdString();
}

// A hostile server and a hostile local user: what arrives is bounded in size and time, the cache
// is never reached through a link, and a name full of "%" stays itself in every message.
TEST_F(FlashServerReference, HostileServersAndPlantedLinksEndSoundlyAndTouchNothingOutsideTheCache)
{
    const QByteArray image = gcuImage(4);
    // The returned digest is used again in the manifest below, which only differs in the file
    // name.
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 2, QStringLiteral("2.4.0"),
                                            QStringLiteral("gcu.bin"), image);
    // Decoded, the name would read "../gcu.bin". A single arg() call replaces only the
    // lowest-numbered marker, here %1, so the "%2" in the name survives; a second arg() call would
    // replace it.
    mirror.write(QStringLiteral("firmware/vlt/pct/manifest.json"),
                 QStringLiteral(R"({"2": {"version_number": "2.4.0", "filename": "%2e%2e%2fgcu.bin", "file_hash": "%1"}})")
                     .arg(hash)
                     .toUtf8());
    const QString file = QStringLiteral("/firmware/vlt/pkg/gcu.bin");
    QTemporaryDir outside;
    // Stands for a file of the user's that has nothing to do with the tool. Two cases place links
    // that lead to it or to its folder.
    const QString victim = outside.filePath(QStringLiteral("victim.txt"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not the tool's");
    }
    // Checks the file's content and the folder's full listing, hidden entries included, so both an
    // overwritten file and an added one are noticed.
    const auto victimIntact = [&] {
        QFile f(victim);
        return f.open(QIODevice::ReadOnly) && f.readAll() == "not the tool's" &&
               QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden) == QStringList{"victim.txt"};
    };
    // `prepare` runs before the tool and either sets a server rule or plants a link. `flashes`
    // says whether the run must get as far as flashing.
    struct Case {
        const char *name;
        QString reference;
        std::function<void(const ToolRunner &)> prepare;
        int exitCode;
        QString logged; // in the -v console log
        bool flashes;
    };
    // The name with escapes must appear in the log exactly as the manifest gives it; no such file
    // is published, so it ends in a 404. The announced length of 1e10 is printed as 10000000000
    // and refused as being over the limit. The drip does keep sending, so it is the average rate
    // that ends it, not silence.
    const Case cases[] = {
        {"a name with %-escapes", QStringLiteral("vlt:pct:2"), {}, 4,
         QStringLiteral("Failed to download %2e%2e%2fgcu.bin: 404"), false},
        {"an endless body", QStringLiteral("vlt:pkg:2"), [&](const ToolRunner &) { server.setRule(file, {{"endless", true}}); }, 4,
         QStringLiteral("sent more than 67108864 bytes, the limit for the firmware file gcu.bin"), false},
        {"a false Content-Length", QStringLiteral("vlt:pkg:2"), [&](const ToolRunner &) { server.setRule(file, {{"announce", 1e10}}); }, 4,
         QStringLiteral("announces 10000000000 bytes, more than the limit"), false},
        {"a drip of a byte a second", QStringLiteral("vlt:pkg:2"),
         [&](const ToolRunner &) { server.setRule(file, {{"drip", 1.0}}); }, 4,
         QStringLiteral("was slower than the minimum average rate of 32 KiB/s after 2 s for the firmware file gcu.bin"), false},
        {"a linked cache root", QStringLiteral("vlt:pkg:2"),
         [&](const ToolRunner &runner) {
             QDir().mkpath(QFileInfo(firmwareCacheOf(runner)).path());
             // The link takes the place of the cache root itself, so everything the tool stored
             // would land in the other folder.
             ASSERT_TRUE(QFile::link(outside.path(), firmwareCacheOf(runner)));
         },
         4, QStringLiteral("it is a symbolic link"), false},
        {"a planted link named like the cached file", QStringLiteral("vlt:pkg:2"),
         [&](const ToolRunner &runner) {
             ASSERT_TRUE(QDir().mkpath(firmwareCacheOf(runner) + QStringLiteral("/vlt/pkg")));
             ::chmod(QFile::encodeName(firmwareCacheOf(runner)).constData(), 0700);
             // The link sits exactly where the verified firmware would be cached. The run has to
             // count it as a cache miss, download the image and flash it, and the file the link
             // points to must keep its content, so the tool may neither use it as firmware nor
             // write through it.
             ASSERT_TRUE(QFile::link(victim, firmwareCacheOf(runner) + QStringLiteral("/vlt/pkg/gcu.bin")));
         },
         0, QStringLiteral("Cache miss. Downloading file from S3."), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolRunner runner;
        runner.setEnvironment(QStringLiteral("HALVORINE_RELEASE_URL"), server.url());
        runner.setEnvironment(QStringLiteral("HALVORINE_CA_FILE"), server.caFile());
        // Appears as "after 2 s" in the expected line of the drip case, so both have to change
        // together.
        runner.setEnvironment(QStringLiteral("HALVORINE_TEST_TRANSFER_DEADLINE_MS"), QStringLiteral("2000"));
        if (c.prepare)
            c.prepare(runner);
        // With -v the log goes to standard output, where `logged` is looked for. The 60 s allowed
        // here are well above the 20 s checked below, so a run that is merely too slow fails that
        // check with its own message instead of being cut off.
        const CommandResult r =
            runner.run({QStringLiteral("-v"), QStringLiteral("flash"), c.reference, QStringLiteral("-p"), sim.ports()[0]}, sim.ports(), 60s);
        // Three of the cases set a rule for the firmware file. It is cleared here so that the link
        // cases get the normal file.
        server.setRule(file, {});
        ASSERT_FALSE(r.crashedOrTimedOut);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(c.logged)) << r.out.toStdString();
        EXPECT_LT(r.duration, 20s) << "ended by its limit, not by waiting";
        EXPECT_EQ(r.out.contains(QStringLiteral("Starting flash...")), c.flashes) << r.out.toStdString();
        // Checked after every case, not just those with links, because no run may touch that
        // folder.
        EXPECT_TRUE(victimIntact());
        if (c.flashes) {
            EXPECT_EQ(sim.recordedImage(0, 2), image);
        }
        // A successful run rightly leaves its file in the cache, so only failed ones are checked.
        // A linked root is left out because its listing would show the other folder's file.
        if (c.exitCode != 0 && QFileInfo(firmwareCacheOf(runner)).isDir() && !QFileInfo(firmwareCacheOf(runner)).isSymLink()) {
            EXPECT_EQ(filesBelow(firmwareCacheOf(runner)), QStringList()) << "nothing half-written is left";
        }
    }
    // Every child this process has waited for, the tool's runs above among them: the endless
    // body streamed to disk and stopped at the limit, it was never held in memory.
    struct rusage usage {};
    // For waited-for children, ru_maxrss is the peak of the largest single one, not a sum, so one
    // run that held the body in memory would be enough to raise it.
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    std::printf("peak RSS of the tool's runs (endless body among them): %ld KiB\n", usage.ru_maxrss);
#ifndef __SANITIZE_ADDRESS__ // the address sanitizer's shadow memory and quarantine count in its runs
    // Linux reports the value in KiB. 64 * 1024 KiB is 67108864 bytes, the very limit at which the
    // endless body is stopped, so a tool that collected the body in memory would go beyond it.
    EXPECT_LT(usage.ru_maxrss, 64L * 1024) << "KiB: below the firmware size limit itself";
#endif
}

} // namespace
} // namespace hv::e2e
