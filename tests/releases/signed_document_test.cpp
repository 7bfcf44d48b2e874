// The envelope of signed release documents: minisign keys and signatures read and written with
// OpenSSL and checked against the real minisign both ways, the refusals of verifySignedDocument,
// keys.json, and the private file of accepted sequences.
#include "releases/minisign.h"
#include "releases/release_errors.h"
#include "releases/release_sequence_store.h"
#include "releases/release_trust.h"
#include "releases/s3_release_repository.h"
#include "releases/signed_document.h"
#include "support/async_test_support.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace hv::releases {
namespace {

// Relative to the storage root and including the firmware/ folder. This is the form in which a
// signature's trusted comment names its document.
const QString kPath = QStringLiteral("firmware/vlt/releases.json");
const QByteArray kDocument = R"({"schema_version": 1, "product": "vlt", "releases": []})";
// A fixed UTC time, so the expiry cases do not depend on the day the tests run.
const QDateTime kNow = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// If the variable is not set, the path starts at /cmake/keys/ and readAll reports the file it
// could not open.
QString testKeyPath(const char *name)
{
    return qEnvironmentVariable("HALVORINE_SOURCE_DIR") + QStringLiteral("/cmake/keys/") + QLatin1String(name);
}

// Uses EXPECT because gtest's ASSERT macros work only in functions that return void. After a
// failed open the result is empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// The file is closed on return, so another process such as minisign sees the complete content. A
// failed ASSERT ends this helper and not the test that called it.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives the refusal's message without the name of the error class, or "(accepted)" when the step
// went through, so valid and refused cases fit in one table. An exception of another type is not
// caught and fails the test.
QString refusal(const std::function<void()> &step)
{
    try {
        step();
    } catch (const ReleaseSignatureError &e) {
        return e.message();
    }
    return QStringLiteral("(accepted)");
}

TEST(Minisign, SignaturesOfTheRealMinisignVerifyAndOursVerifyWithIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty())
        GTEST_SKIP() << "minisign is not installed (scripts/install-deps)";
    QTemporaryDir dir;
    const QString document = dir.filePath(QStringLiteral("releases.json"));
    writeAll(document, kDocument);

    // minisign signs with the test publisher key; the tool's reader and OpenSSL check it.
    QProcess minisign;
    // minisign writes its signature next to the document, with .minisig appended. The -t text is
    // the trusted comment, which the signature covers, and its path and sequence are what
    // verifySignedDocument reads back below.
    minisign.start(QStringLiteral("minisign"), {"-S", "-s", testKeyPath("test_release_publisher.key"), "-m", document, "-t",
                                                "path=firmware/vlt/releases.json sequence=42"});
    ASSERT_TRUE(minisign.waitForFinished(10000));
    ASSERT_EQ(minisign.exitCode(), 0) << minisign.readAllStandardError().toStdString();
    const MinisignPublicKey publisher = parseMinisignPublicKey(readAll(testKeyPath("test_release_publisher.pub")));
    const QByteArray theirs = readAll(document + QStringLiteral(".minisig"));
    const MinisignSignature parsed = parseMinisignSignature(theirs);
    EXPECT_TRUE(verifyMinisign(parsed, publisher, kDocument));
    // One added space is enough to break the signature.
    EXPECT_FALSE(verifyMinisign(parsed, publisher, kDocument + ' '));
    // The key has no expiry date here, and the path in the trusted comment equals kPath, so the
    // document is accepted and its sequence 42 comes back.
    const DocumentSignature signature =
        verifySignedDocument(kDocument, theirs, {TrustedKey{publisher, std::nullopt}}, kPath, QStringLiteral("keys.json"), kNow);
    EXPECT_EQ(signature.stamp.sequence, 42u);
    EXPECT_EQ(signature.keyId, publisher.keyIdText());

    // Our signature with the secret key file minisign wrote, and a key pair of ours: minisign -V
    // accepts both and prints the trusted comment.
    const MinisignSecretKey theirKey = parseMinisignSecretKey(readAll(testKeyPath("test_release_publisher.key")));
    // The secret key file has to yield the same public key that minisign stored in its own .pub
    // file.
    EXPECT_EQ(theirKey.publicKey().base64(), publisher.base64());
    const MinisignSecretKey ourKey = generateMinisignKey();
    writeAll(dir.filePath(QStringLiteral("ours.pub")), ourKey.publicKey().fileText());
    writeAll(dir.filePath(QStringLiteral("ours.key")), ourKey.fileText());
    // Our key file must survive a round trip through our own reader before minisign is asked about
    // signatures made with it.
    EXPECT_EQ(parseMinisignSecretKey(ourKey.fileText()).seed, ourKey.seed);
    struct Signer {
        const char *name;
        MinisignSecretKey key;
        QString publicKeyFile;
    };
    // The first signer shows that our signatures work with a key minisign made. The second shows
    // in addition that minisign can read a public key file we wrote.
    for (const Signer &signer : {Signer{"minisign's key", theirKey, testKeyPath("test_release_publisher.pub")},
                                 Signer{"our key", ourKey, dir.filePath(QStringLiteral("ours.pub"))}}) {
        SCOPED_TRACE(signer.name);
        // Replaces the signature of the previous step. Sequence 7 instead of 42 makes sure that
        // the comment minisign prints is from this signature.
        writeAll(document + QStringLiteral(".minisig"),
                 signMinisign(kDocument, signer.key, DocumentStamp{kPath, 7}.trustedComment()));
        QProcess verify;
        verify.start(QStringLiteral("minisign"), {"-V", "-p", signer.publicKeyFile, "-m", document});
        ASSERT_TRUE(verify.waitForFinished(10000));
        EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
        EXPECT_TRUE(verify.readAllStandardOutput().contains("Trusted comment: path=firmware/vlt/releases.json sequence=7"));
        // And minisign refuses it for another file, as we do.
        writeAll(document, kDocument + ' ');
        verify.start(QStringLiteral("minisign"), {"-V", "-p", signer.publicKeyFile, "-m", document});
        ASSERT_TRUE(verify.waitForFinished(10000));
        EXPECT_NE(verify.exitCode(), 0);
        // Restores the signed content, since the next signer's first check has to succeed on the
        // same file.
        writeAll(document, kDocument);
    }
}

TEST(SignedDocument, EveryFaultOfTheEnvelopeIsRefusedWithItsLine)
{
    // Fresh keys on every run, so their ids are not known in advance and the expected lines are
    // built from them.
    const MinisignSecretKey publisher = generateMinisignKey(), stranger = generateMinisignKey();
    const QString id = publisher.publicKey().keyIdText(), strangerId = stranger.publicKey().keyIdText();
    const QDateTime until = kNow.addDays(30);
    const QList<TrustedKey> keys{TrustedKey{publisher.publicKey(), until}};
    const QByteArray good = signMinisign(kDocument, publisher, DocumentStamp{kPath, 5}.trustedComment());
    QByteArray flipped = kDocument;
    // Flips the lowest bit of one letter: the e in "version" becomes d. The text is still valid
    // JSON, so only the signature can tell the difference.
    flipped[10] = char(flipped[10] ^ 0x01);
    // A minisign signature file has four lines: an untrusted comment, the signature in base64, the
    // trusted comment, and a second signature over the first signature and the trusted comment.
    // Index 1 is therefore the signature itself.
    QList<QByteArray> lines = good.split('\n');
    QByteArray legacy = QByteArray::fromBase64(lines[1]);
    // The decoded signature starts with its algorithm, ED for a prehashed file and Ed for the
    // older form. Changing the second letter alone turns one into the other.
    legacy[1] = 'd';
    const QString what = QStringLiteral("release list firmware/vlt/releases.json");

    struct Case {
        const char *name;
        QByteArray document;
        QByteArray signature;
        QList<TrustedKey> keys;
        QDateTime now;
        QString line;
    };
    // Every row departs from the valid one in a single respect. The expired key is tried one
    // second after its last valid moment. Changing the sequence from 5 to 9 breaks the second
    // signature, which is reported like changed content. The row without a sequence is signed
    // correctly and is refused for its comment alone. Copies of good are made first because
    // replace changes the array in place.
    const Case cases[] = {
        {"valid", kDocument, good, keys, kNow, QStringLiteral("(accepted)")},
        {"unknown key", kDocument, signMinisign(kDocument, stranger, DocumentStamp{kPath, 5}.trustedComment()), keys, kNow,
         QStringLiteral("The %1 is signed by key %2, which is not in keys.json; refusing it").arg(what, strangerId)},
        {"expired key", kDocument, good, keys, until.addSecs(1),
         QStringLiteral("The %1 is signed by key %2, which expired on %3; refusing it").arg(what, id, until.toString(Qt::ISODate))},
        {"one bit changed", flipped, good, keys, kNow, QStringLiteral("The signature of the %1 does not match its content; refusing it").arg(what)},
        {"made for another path", kDocument, signMinisign(kDocument, publisher, DocumentStamp{"firmware/voran/releases.json", 5}.trustedComment()),
         keys, kNow, QStringLiteral("The signature of the %1 was made for firmware/voran/releases.json; refusing it").arg(what)},
        {"trusted comment changed", kDocument,
         QByteArray(good).replace("sequence=5", "sequence=9"), keys, kNow,
         QStringLiteral("The signature of the %1 does not match its content; refusing it").arg(what)},
        {"empty", kDocument, {}, keys, kNow, QStringLiteral("The signature of the %1 is unreadable: the signature file is empty; refusing it").arg(what)},
        {"too large", kDocument, good + QByteArray(kMaxSignatureFileSize, '\n'), keys, kNow,
         QStringLiteral("The signature of the %1 is unreadable: the signature file is larger than 4096 bytes; refusing it").arg(what)},
        {"not base64", kDocument, QByteArray(good).replace(lines[1], "not*base64!"), keys, kNow,
         QStringLiteral("The signature of the %1 is unreadable: its signature is not base64; refusing it").arg(what)},
        {"three lines", kDocument, lines.mid(0, 3).join('\n'), keys, kNow,
         QStringLiteral("The signature of the %1 is unreadable: the signature file does not have the four lines of a minisign signature; refusing it").arg(what)},
        {"not prehashed", kDocument, QByteArray(good).replace(lines[1], legacy.toBase64()), keys, kNow,
         QStringLiteral("The signature of the %1 is unreadable: the signature is not over the file's BLAKE2b-512 hash (sign with minisign -H or "
                        "halvorine_mkfw); refusing it").arg(what)},
        {"no sequence", kDocument, signMinisign(kDocument, publisher, "path=firmware/vlt/releases.json"), keys, kNow,
         QStringLiteral("The signature of the %1 is unreadable: the signature's trusted comment \"path=firmware/vlt/releases.json\" does not "
                        "name a path and a sequence; refusing it").arg(what)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The whole line is compared, so changing the wording of a refusal means changing this
        // table too.
        EXPECT_EQ(refusal([&] { verifySignedDocument(c.document, c.signature, c.keys, kPath, QStringLiteral("keys.json"), c.now); }), c.line);
    }
}

TEST(SignedDocument, KeyListsAreReadStrictlyAndRoundTrip)
{
    const MinisignSecretKey a = generateMinisignKey(), b = generateMinisignKey();
    const QDateTime until(QDate(2027, 6, 30), QTime(23, 59, 59), Qt::UTC);
    const QList<TrustedKey> keys{TrustedKey{a.publicKey(), until}, TrustedKey{b.publicKey(), until.addYears(1)}};
    // Writes two keys and reads them back, which checks the writer against the reader. The dates
    // differ by a year so that swapped entries would be noticed.
    const QList<TrustedKey> back = parsePublisherKeys(publisherKeysJson(keys));
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[1].key.base64(), b.publicKey().base64());
    EXPECT_EQ(*back[1].notAfter, until.addYears(1));

    const QByteArray key = a.publicKey().base64();
    struct Case {
        const char *name;
        QByteArray json;
        QString reason;
    };
    // The date without a trailing Z is refused because it would depend on the reader's time zone.
    // The public key of the last row is valid base64 but holds 2 bytes, where minisign needs 42: 2
    // for the algorithm, 8 for the key id and 32 for the key.
    const Case cases[] = {
        {"not JSON", "{", "it is not JSON"},
        {"no list", R"({"key": []})", "it has no \"keys\" list"},
        {"no date", "{\"keys\": [{\"public_key\": \"" + key + "\"}]}", "every key needs a \"public_key\" and a \"not_after\" string"},
        {"local time", "{\"keys\": [{\"public_key\": \"" + key + "\", \"not_after\": \"2027-06-30T23:59:59\"}]}",
         "\"not_after\" \"2027-06-30T23:59:59\" is not a UTC time like 2027-06-30T23:59:59Z"},
        {"bad key", R"({"keys": [{"public_key": "RWQ=", "not_after": "2027-06-30T23:59:59Z"}]})", "its public key has 2 bytes instead of 42"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal([&] { parsePublisherKeys(c.json); }), QStringLiteral("The key list keys.json is malformed: %1").arg(c.reason));
    }
    QByteArray many = "{\"keys\": [";
    // The loop includes its upper bound and so writes 65 entries, one more than allowed. Each
    // entry is well formed, so the count is the reason for the refusal.
    for (int i = 0; i <= kMaxPublisherKeys; ++i)
        many += (i ? ", " : "") + QByteArray("{\"public_key\": \"") + key + "\", \"not_after\": \"2027-06-30T23:59:59Z\"}";
    EXPECT_EQ(refusal([&] { parsePublisherKeys(many + "]}"); }),
              QStringLiteral("The key list keys.json is malformed: it lists more than 64 keys"));
}

TEST(SignedDocument, TheBuildsRootKeyFileIsReadAndTheDefaultBuildPinsTheTestKey)
{
    // Two .pub files joined by a line break are read as one list, so a key file may hold more than
    // one root key.
    const QList<MinisignPublicKey> keys = ReleaseTrust::parseRootKeys(readAll(testKeyPath("test_release_root.pub")) + "\n" +
                                                                      readAll(testKeyPath("test_release_publisher.pub")));
    ASSERT_EQ(keys.size(), 2);
    EXPECT_TRUE(ReleaseTrust::forBuild(QUrl(QStringLiteral("file:///mirror/"))) != nullptr);
}

TEST(ReleaseSequenceStore, KeepsTheHighestSequencePerStorageAndPathInAPrivateFile)
{
    QTemporaryDir dir;
    // Neither the folder nor its parent exists yet. The first query must cope with that, and the
    // first remember has to create both.
    const QString folder = dir.filePath(QStringLiteral("cache/release_sequences"));
    const ReleaseSequenceStore store(folder);
    const QString a = QStringLiteral("https://a.example/"), b = QStringLiteral("file:///mirror/");
    EXPECT_FALSE(store.seen(a, kPath));
    store.remember(a, kPath, 42);
    // A lower sequence arriving later must not replace 42, or an older signed document would be
    // accepted again.
    store.remember(a, kPath, 41);
    // The same path under another storage has its own count, so 3 is kept here although the first
    // storage is at 42.
    store.remember(b, kPath, 3);
    store.remember(a, QStringLiteral("keys.json"), 2);
    EXPECT_EQ(store.seen(a, kPath), 42u);
    EXPECT_EQ(store.seen(b, kPath), 3u);
    // A second object on the same folder sees the value, so the sequences live in the file and not
    // in the object.
    EXPECT_EQ(ReleaseSequenceStore(folder).seen(a, QStringLiteral("keys.json")), 2u);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(folder + QStringLiteral("/sequences.json")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A folder that is a symbolic link is refused, never written through.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, dir.filePath(QStringLiteral("linked"))));
    EXPECT_THROW(ReleaseSequenceStore(dir.filePath(QStringLiteral("linked"))).remember(a, kPath, 1), FirmwareCacheError);
    // The refusal happens before anything is written, so the folder behind the link stays empty.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST(SignedDocument, ARepositoryWithoutRootKeysReadsTheUnsignedBucketAndOneWithThemRefusesIt)
{
    QTemporaryDir dir;
    // The trailing slash matters: "firmware/" is appended directly to this text, and without the
    // slash it would run into the folder's name.
    const QString storage = QUrl::fromLocalFile(dir.path()).toString() + QLatin1Char('/');
    QDir().mkpath(dir.filePath(QStringLiteral("firmware/vlt")));
    writeAll(dir.filePath(kPath), kDocument);
    const QString cache = dir.filePath(QStringLiteral("cache"));
    const QUrl firmware(storage + QStringLiteral("firmware/"));
    EXPECT_TRUE(ReleaseTrust::parseRootKeys("").isEmpty());

    // Built without a trust argument, this repository reads the list as it is and leaves the
    // signature empty.
    S3ReleaseRepository unsigned_(firmware, cache + QStringLiteral("/fw_cache"));
    const ReleasesFile file = testing::runAsync(unsigned_.fetchReleases(registry::HalvorineProduct::voranLtGimbal));
    EXPECT_FALSE(file.signature);

    // Lies beside the firmware cache and not inside it, so clearing that cache does not forget
    // which sequences were accepted.
    const QString sequences = cache + QStringLiteral("/release_sequences");
    // The trust object gets the storage root, one level above the firmware root, because signed
    // paths start with firmware/ and keys.json is looked up outside that folder.
    S3ReleaseRepository checked(firmware, cache + QStringLiteral("/fw_cache"), HttpGetter::kStallLimit,
                                std::make_shared<ReleaseTrust>(ReleaseTrust::parseRootKeys(readAll(testKeyPath("test_release_root.pub"))),
                                                               QUrl(storage), ReleaseSequenceStore(sequences)));
    // The storage has a readable list but no keys.json. With root keys present this is a refusal,
    // and the repository does not fall back to reading the list unsigned.
    EXPECT_EQ(refusal([&] { testing::runAsync(checked.fetchReleases(registry::HalvorineProduct::voranLtGimbal)); }),
              QStringLiteral("The release server has no key list (keys.json); this build accepts only signed release documents"));
    EXPECT_FALSE(QFileInfo::exists(sequences)) << "a refused document leaves nothing in the cache";
}

} // namespace
} // namespace hv::releases
