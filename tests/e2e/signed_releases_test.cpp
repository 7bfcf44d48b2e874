// Signed release documents end to end: the real executable of the default build (which trusts the
// test root key in cmake/keys) against the HTTPS test server, on a mirror signed with the test
// keys by halvorine_mkfw, and every hostile change a compromised storage could make. Each case
// gives its exit code and the line the user sees, and a refused document leaves the file of
// accepted sequences as it was. A forged desktop manifest offers nothing and the window starts.
#include "halvorine/build_settings.h"
#include "services/log_cipher.h"
#include "support/https_test_server.h"
#include "support/release_mirror.h"
#include "support/tool_runner.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>

namespace hv::testing {
namespace {

// Relative to the mirror's root, the form that sign() and writeRaw() take.
const QString kVltList = QStringLiteral("firmware/vlt/releases.json");
// The changed-bit case searches this text for "2.0.0", so the version has to stay in step with it.
const QByteArray kVlt = R"({"schema_version": 1, "product": "vlt", "releases": [
  {"name": "Demo", "version": "2.0.0", "package_key": "demo", "channel": "release", "release_date": "01/15/2026", "release_notes": "", "live": true}]})";
// A well-formed list without releases. One case puts it, with its own valid signature, in the
// place of the VORAN LT's list.
const QByteArray kVoran = R"({"schema_version": 1, "product": "voran", "releases": []})";
// Used as the expiry in the key lists written here, and expected as the "valid until" of the
// mirror's own publisher key, so it must equal the date the mirror gives that key.
const QString kFarFuture = QStringLiteral("2099-12-31T23:59:59Z");
// Above any sequence the mirror's counter files in the build folder reach.
constexpr quint64 kNewer = 1000000000000ULL;

QString keyFile(const char *name)
{
    return qEnvironmentVariable("HALVORINE_SOURCE_DIR") + QStringLiteral("/cmake/keys/") + QLatin1String(name);
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// callers.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A signed mirror served over HTTPS, its own user folders, and halvorine_mkfw at hand.
struct SignedStorage {
    // Has to stay above `server`: members are built in the order of declaration, and the server is
    // given the mirror's root.
    ReleaseMirror mirror;
    HttpsTestServer server{mirror.root()};
    // One home for the life of the storage, so sequences accepted in one releases() call are still
    // known in the next, while a new SignedStorage starts with none.
    ToolRunner home;
    QTemporaryDir keys;

    // Both lists are written before the signing, which covers their content. A later writeRaw()
    // changes a document and leaves its signature as it was, which is how several cases spoil the
    // storage.
    SignedStorage()
    {
        writeRaw(kVltList, kVlt);
        writeRaw(QStringLiteral("firmware/voran/releases.json"), kVoran);
        mirror.sign();
    }

    // Waits up to 20 s for halvorine_mkfw and returns its trimmed standard output, which for
    // keygen is the key id. A failure is recorded without stopping the test, so the caller goes on
    // with whatever was printed.
    QString mkfw(const QStringList &args) const
    {
        QProcess tool;
        tool.start(qEnvironmentVariable("HALVORINE_TEST_BIN_DIR") + QStringLiteral("/tools/mkfw/halvorine_mkfw"), args);
        EXPECT_TRUE(tool.waitForFinished(20000));
        EXPECT_EQ(tool.exitCode(), 0) << args.join(' ').toStdString() << ": " << tool.readAllStandardError().toStdString();
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    // A new key pair in the scratch folder; its key id.
    QString newKey(const QString &name) const { return mkfw({"keygen", "-o", keys.filePath(name)}); }
    // keygen gets the name without a suffix and makes the pair from it: "stranger" gives
    // stranger.key here and stranger.pub below.
    QString secret(const QString &name) const { return keys.filePath(name + QStringLiteral(".key")); }
    QString publicKey(const QString &name) const { return keys.filePath(name + QStringLiteral(".pub")); }

    // Signs the mirror's document at `path` as made for `madeFor` with `sequence`.
    void sign(const QString &path, const QString &secretKey, quint64 sequence, const QString &madeFor = {}) const
    {
        // --path is the name the signature is made for, while the last argument is the file that
        // gets signed. They differ when `madeFor` is given.
        mkfw({"sign", "--sign", secretKey, "--path", madeFor.isEmpty() ? path : madeFor, "--sequence", QString::number(sequence),
              mirror.root() + QLatin1Char('/') + path});
    }
    // keys.json listing `publishers` (PUBLIC_KEY_FILE=NOT_AFTER), signed by `signer` with `sequence`.
    void publishKeys(const QStringList &publishers, const QString &signer, quint64 sequence) const
    {
        // A throwaway counter file, so sign-keys does not draw on a count kept elsewhere. Its
        // number does not matter, because sign() below signs keys.json again with the sequence the
        // caller asked for. That is what lets a case publish 7000 and then 6999.
        QTemporaryDir counter;
        QStringList args{"sign-keys", "--sign", signer, "--sequence-file", counter.filePath(QStringLiteral("n"))};
        for (const QString &p : publishers)
            args << "--publisher" << p;
        mkfw(args << mirror.root());
        sign(QStringLiteral("keys.json"), signer, sequence);
    }
    // Replaces the whole file and makes its folder if needed. The .minisig beside it is not
    // touched. The ASSERT leaves this function alone, not the test that called it.
    void writeRaw(const QString &path, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(mirror.root() + QLatin1Char('/') + path).path());
        QFile file(mirror.root() + QLatin1Char('/') + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Runs `releases` in this storage's home, pointed at its server and told to trust that
    // server's certificate file. Calling it twice on one storage is how a case lets the tool see a
    // document before an older one is served.
    ToolRun releases(const QStringList &args = {QStringLiteral("--product=vlt")}) const
    {
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("HALVORINE_RELEASE_URL"), server.url());
        env.insert(QStringLiteral("HALVORINE_CA_FILE"), server.caFile());
        return home.runExact(QStringList{QStringLiteral("releases")} + args, env);
    }
    // The file of accepted sequences (empty when there is none yet).
    QByteArray sequences() const
    {
        // Searched for below the home folder, so the tests do not depend on where the tool keeps
        // it.
        QDirIterator it(home.path(), {QStringLiteral("sequences.json")}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? readAll(it.next()) : QByteArray();
    }
};

TEST(SignedReleases, AValidChainIsReadAndShowsWhoSignedItUntilWhen)
{
    SignedStorage s;
    // The key id is the last word of the first line of a .pub file.
    const QString publisher = QString::fromLatin1(readAll(keyFile("test_release_publisher.pub")).split('\n').first().split(' ').last());
    const ToolRun r = s.releases();
    EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();
    EXPECT_TRUE(r.outText().contains(QStringLiteral("Signed by key %1, valid until %2\n").arg(publisher, kFarFuture))) << r.outText().toStdString();
    EXPECT_TRUE(s.sequences().contains("firmware/vlt/releases.json")) << "the accepted sequence is remembered";

    const ToolRun json = s.releases({QStringLiteral("--json"), QStringLiteral("--product=vlt")});
    // Matches the line break and indentation as well, so the two fields must stay next to each
    // other in this order in the JSON output.
    EXPECT_TRUE(json.outText().contains(QStringLiteral("\"signedBy\": \"%1\",\n    \"validUntil\": \"%2\"").arg(publisher, kFarFuture)))
        << json.outText().toStdString();
}

TEST(SignedReleases, EveryHostileChangeIsRefusedWithItsLineAndLeavesNothingBehind)
{
    const QString publisherKey = keyFile("test_release_publisher.key"), rootKey = keyFile("test_release_root.key");
    const QString publisherPub = keyFile("test_release_publisher.pub") + QLatin1Char('=') + kFarFuture;
    const QString what = QStringLiteral("release list firmware/vlt/releases.json");
    // One way to spoil the storage and the refusal it must cause. `line` may hold {publisher} or
    // {stranger}, replaced by key ids in the loop, since the stranger's key does not exist until
    // `prepare` has made it.
    struct Case {
        const char *name;
        // Runs the tool once first when it needs to have seen something; then spoils the storage.
        std::function<void(SignedStorage &)> prepare;
        QString line;
    };
    const Case cases[] = {
        {"signed by an unknown key",
         [&](SignedStorage &s) {
             s.newKey(QStringLiteral("stranger"));
             // kNewer rules out the sequence as a ground for refusal, leaving the unknown key.
             s.sign(kVltList, s.secret(QStringLiteral("stranger")), kNewer);
         },
         QStringLiteral("The %1 is signed by key {stranger}, which is not in keys.json; refusing it").arg(what)},
        {"signed by an expired key",
         [&](SignedStorage &s) { s.publishKeys({keyFile("test_release_publisher.pub") + "=2020-01-01T00:00:00Z"}, rootKey, kNewer); },
         QStringLiteral("The %1 is signed by key {publisher}, which expired on 2020-01-01T00:00:00Z; refusing it").arg(what)},
        {"signed by a key no longer in keys.json",
         [&](SignedStorage &s) {
             // Makes the tool accept the old key list first, so the case shows that a key it once
             // accepted stops counting when a newer list drops it.
             ASSERT_EQ(s.releases().exitCode, 0);
             s.newKey(QStringLiteral("next"));
             // Signed by the root key with a higher sequence, so the new key list itself is valid.
             // The release list still carries the old publisher's signature and is refused for
             // that.
             s.publishKeys({s.publicKey(QStringLiteral("next")) + QLatin1Char('=') + kFarFuture}, rootKey, kNewer);
         },
         QStringLiteral("The %1 is signed by key {publisher}, which is not in keys.json; refusing it").arg(what)},
        {"one bit of the document changed",
         [&](SignedStorage &s) {
             QByteArray spoiled = readAll(s.mirror.root() + QLatin1Char('/') + kVltList);
             // '2' is 0x32 and '3' is 0x33, so one bit differs. "3.0.0" still parses as a version,
             // which leaves the signature to give the change away.
             spoiled[spoiled.indexOf("2.0.0")] = '3';
             s.writeRaw(kVltList, spoiled);
         },
         QStringLiteral("The signature of the %1 does not match its content; refusing it").arg(what)},
        {"another document's signature",
         [&](SignedStorage &s) {
             s.writeRaw(kVltList, kVoran);
             // Content and signature move together, so they match each other and the key is a
             // listed one. What remains wrong is the path the signature was made for.
             s.writeRaw(kVltList + ".minisig", readAll(s.mirror.root() + QStringLiteral("/firmware/voran/releases.json.minisig")));
         },
         QStringLiteral("The signature of the %1 was made for firmware/voran/releases.json; refusing it").arg(what)},
        {"a correctly signed older document",
         [&](SignedStorage &s) {
             s.sign(kVltList, publisherKey, 42);
             // Has to succeed, or 42 would not be on record and 41 would pass as the first
             // sequence seen. Both documents are correctly signed with the same key.
             ASSERT_EQ(s.releases().exitCode, 0);
             s.sign(kVltList, publisherKey, 41);
         },
         QStringLiteral("The release server sent an older release list (sequence 41, seen 42); refusing it")},
        {"signature missing",
         [&](SignedStorage &s) { QFile::remove(s.mirror.root() + QLatin1Char('/') + kVltList + ".minisig"); },
         QStringLiteral("The %1 is not signed (no releases.json.minisig on the release server); this build accepts only signed release "
                        "documents").arg(what)},
        {"signature empty", [&](SignedStorage &s) { s.writeRaw(kVltList + ".minisig", {}); },
         QStringLiteral("The signature of the %1 is unreadable: the signature file is empty; refusing it").arg(what)},
        {"signature of 10 MB",
         [&](SignedStorage &s) { s.writeRaw(kVltList + ".minisig", QByteArray(10 << 20, 'A')); },
         QStringLiteral("The signature of the %1 is unreadable: the signature file is larger than 4096 bytes; refusing it").arg(what)},
        {"signature not base64",
         [&](SignedStorage &s) {
             QList<QByteArray> lines = readAll(s.mirror.root() + QLatin1Char('/') + kVltList + ".minisig").split('\n');
             lines[1] = "%%%% not base64 %%%%";
             s.writeRaw(kVltList + ".minisig", lines.join('\n'));
         },
         QStringLiteral("The signature of the %1 is unreadable: its signature is not base64; refusing it").arg(what)},
        {"keys.json signed by a key that is not a root key",
         [&](SignedStorage &s) { s.publishKeys({publisherPub}, publisherKey, kNewer); },
         QStringLiteral("The key list keys.json is signed by key {publisher}, which is not in this build's root keys; refusing it")},
        {"keys.json older than the one seen",
         [&](SignedStorage &s) {
             s.publishKeys({publisherPub}, rootKey, 7000);
             // Puts 7000 on record for keys.json; the same valid list with 6999 must then be
             // refused for its age alone.
             ASSERT_EQ(s.releases().exitCode, 0);
             s.publishKeys({publisherPub}, rootKey, 6999);
         },
         QStringLiteral("The release server sent an older key list (sequence 6999, seen 7000); refusing it")},
        {"keys.json missing", [&](SignedStorage &s) { QFile::remove(s.mirror.root() + QStringLiteral("/keys.json")); },
         QStringLiteral("The release server has no key list (keys.json); this build accepts only signed release documents")},
    };
    const QString publisherId = QString::fromLatin1(readAll(keyFile("test_release_publisher.pub")).split('\n').first().split(' ').last());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new mirror, server and home for each case, so no accepted sequence or spoiled file
        // carries over to the next.
        SignedStorage s;
        c.prepare(s);
        // Taken after `prepare`, which may itself have run the tool and stored sequences. Some
        // cases serve a valid keys.json with a new sequence beside a refused list, and that
        // sequence must not be stored either.
        const QByteArray before = s.sequences();
        const ToolRun r = s.releases();
        QString line = c.line;
        line.replace(QStringLiteral("{publisher}"), publisherId);
        // The stranger's id is new in each run, so it is read from the key file, which exists in
        // the one case that made it.
        if (line.contains(QStringLiteral("{stranger}")))
            line.replace(QStringLiteral("{stranger}"),
                         QString::fromLatin1(readAll(s.publicKey(QStringLiteral("stranger"))).split('\n').first().split(' ').last()));
        EXPECT_EQ(r.exitCode, 4) << r.errText().toStdString();
        // One line: the refusal is the cause, after the colon as every cause is.
        line[0] = line[0].toLower();
        // Compares the whole of standard error, so a second message would fail the case. "The
        // release server..." turns into "...for vlt: the release server...", and the format adds
        // the final full stop.
        EXPECT_EQ(r.errText(), QStringLiteral("Error: failed to fetch releases from server for vlt: %1.\n").arg(line));
        EXPECT_EQ(r.out, QByteArray());
        EXPECT_EQ(s.sequences(), before) << "a refused document changed the accepted sequences";
    }
}

TEST(SignedReleases, AForgedDesktopManifestOffersNothingAndTheToolStartsNormally)
{
    // With a version as high as 99.0.0, a missing offer cannot be put down to the version
    // comparison.
    const QByteArray forged = R"({"schema_version": 1, "app_id": "com.halvorine.updatetool",
      "platforms": {"windows": {"version": "99.0.0", "url": "https://127.0.0.1/evil.exe"}}})";
    struct Case {
        const char *name;
        bool signByStranger;
        // A part of the log text that tells this refusal from the other case's.
        QString logged;
    };
    const Case cases[] = {
        {"unsigned", false, QStringLiteral("The desktop manifest desktop/manifest.json is not signed")},
        {"signed by an unknown key", true, QStringLiteral("which is not in keys.json; refusing it")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SignedStorage s;
        // Written after the constructor has signed the mirror, so this content has no signature of
        // its own unless the stranger signs it below.
        s.writeRaw(QStringLiteral("desktop/manifest.json"), forged);
        if (c.signByStranger) {
            s.newKey(QStringLiteral("stranger"));
            s.sign(QStringLiteral("desktop/manifest.json"), s.secret(QStringLiteral("stranger")), kNewer);
        }
        QProcessEnvironment env = s.home.environment();
        env.insert(QStringLiteral("HALVORINE_RELEASE_URL"), s.server.url());
        env.insert(QStringLiteral("HALVORINE_CA_FILE"), s.server.caFile());
        // Without arguments the tool opens its window and would stay open, so this makes it quit
        // by itself after 8 s. The update check has to finish within that time, and the 30 s limit
        // below leaves room for start and exit.
        env.insert(QStringLiteral("HALVORINE_TEST_QUIT_AFTER_MS"), QStringLiteral("8000"));
        const ToolRun r = s.home.runExact({}, env, {}, 30000);
        EXPECT_EQ(r.exitCode, 0) << r.errText().toStdString();

        const services::LogCipher cipher{QByteArray(build::kLogKey)};
        QString log;
        // The log is encrypted line by line, so each line is decrypted separately. Empty ones,
        // such as the piece after the last line break, are skipped.
        for (const QByteArray &line : readAll(s.home.logFile()).split('\n'))
            if (!line.isEmpty())
                log += cipher.decryptLine(line) + QLatin1Char('\n');
        EXPECT_TRUE(log.contains(QStringLiteral("AppUpdateService: Refused the desktop manifest"))) << log.toStdString();
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Update check error:"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Update available"))) << log.toStdString();
        // Shows that the manifest was really requested; without this, a check that never ran would
        // also offer nothing.
        EXPECT_TRUE(s.server.getPaths().contains(QStringLiteral("/desktop/manifest.json")));
    }
}

} // namespace
} // namespace hv::testing
