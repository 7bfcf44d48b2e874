// S3ReleaseRepository against a real HTTPS server on 127.0.0.1 and a file:// mirror: release
// lists and manifests, HTTP and network failures, stalled transfers, and the verified cache
// (hits without network, changed bytes, mismatches, hostile names, percent-encoded URLs).
#include "support/release_test_support.h"

#include "mkfw/firmware_image_builder.h"
#include "releases/file_digest.h"
#include "releases/private_cache.h"
#include "releases/release_errors.h"

#include <QDirIterator>
#include <QElapsedTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace hv::releases {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProduct;
using registry::HalvorineProjectIds;
using testing::runAsync;

// The product field has to agree with the folder the list is served from. This text passes under
// vlt/, while a list that says voran in that same folder is turned into a format error further
// down.
const QByteArray kReleases = R"({"schema_version": 1, "product": "vlt", "releases": [
  {"name": "Spring", "version": "2.1.0", "package_key": "pkg_210", "channel": "release",
   "release_date": "03/27/2025", "release_notes": "Fixes", "live": true}]})";

// Only the minor version differs between two images, and the tests count on that being enough to
// change the SHA-256. image(3) and image(4) are both 8192 bytes long, so a mix-up between them
// shows in the digest and not in the size.
QByteArray image(int minor)
{
    mkfw::HalvorineImageSpec spec;
    spec.target = 2;
    spec.minor = minor;
    spec.size = 8192;
    return mkfw::buildHalvorineImage(spec);
}

// Every file below the folder (temporary files included), relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Without Hidden a temporary file with a leading dot would go unnoticed, and without System so
    // would a dangling link. A folder that does not exist gives an empty list, so comparing with
    // QStringList() passes both for a cache that was never made and for one that holds nothing but
    // empty folders.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // The iterator returns entries in file system order, so sorting is what makes the comparisons
    // repeatable.
    files.sort();
    return files;
}

// Runs the task to its end, for at most 60 s, and turns the outcome into text that a test can
// compare. Error is named by the caller and T is deduced from the task. The handler for Error has
// to come first, because the std::exception handler would otherwise take the expected error too. A
// wrong error type or a success also becomes a string, so the failed comparison prints what really
// happened.
template <typename Error, typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        runAsync(std::move(task), 60s);
    } catch (const Error &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QStringLiteral("unexpected error type: %1").arg(QString::fromUtf8(e.what()));
    }
    return QStringLiteral("no error");
}

class S3ReleaseRepositoryTest : public testing::ReleaseServerFixture {};

// Both roots lead to the same mirror files, so one set of expectations covers the two transports.
// The package key read from the list is the name of the folder that holds the package's manifest.
TEST_F(S3ReleaseRepositoryTest, ReadsReleaseListsAndManifestsOverHttpsAndFromAFileMirror)
{
    mirror.writeReleases(QStringLiteral("vlt"), kReleases);
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg_210"), 2, QStringLiteral("2.1.0"),
                                            QStringLiteral("gcu.bin"), image(1));
    for (const QUrl &root : {httpsRoot(), fileRoot()}) {
        S3ReleaseRepository repo(root, cacheRoot());
        const ReleasesFile file = runAsync(repo.fetchReleases(HalvorineProduct::voranLtGimbal));
        EXPECT_EQ(file.product, HalvorineProduct::voranLtGimbal);
        // The next line indexes the first release, so a wrong size has to stop the test here.
        ASSERT_EQ(file.releases.size(), 1) << root.toString().toStdString();
        EXPECT_EQ(file.releases[0].releaseNotes, QStringLiteral("Fixes"));
        const PackageManifest manifest = runAsync(repo.fetchManifest(HalvorineProduct::voranLtGimbal, QStringLiteral("pkg_210")));
        ASSERT_EQ(manifest.size(), 1u);
        EXPECT_EQ(manifest.at(HalvorineProjectIds::GCU_ID).fileHash, hash);
    }
    EXPECT_EQ(server.getPaths(), QStringList({"/firmware/vlt/releases.json", "/firmware/vlt/pkg_210/manifest.json"}));
}

TEST_F(S3ReleaseRepositoryTest, AnswersOtherThan200AreHttpErrorsNamingTheDocumentAndStatus)
{
    mirror.writeReleases(QStringLiteral("voran"), kReleases);
    // The list does exist on the mirror, so the 500 comes from the rule and not from a missing
    // file. This proves that the status decides, whatever the folder holds.
    server.setRule(QStringLiteral("/firmware/voran/releases.json"), {{"status", 500}});
    auto repo = repository();
    EXPECT_EQ(failureOf<ReleaseHttpError>(repo.fetchReleases(HalvorineProduct::voranGimbal)),
              QStringLiteral("ReleaseHttpError: Failed to fetch releases.json for voran: 500"));
    // No list was written for this product, so the server's plain 404 is what arrives. The message
    // uses the folder name vrn_controller.
    EXPECT_EQ(failureOf<ReleaseHttpError>(repo.fetchReleases(HalvorineProduct::voranController)),
              QStringLiteral("ReleaseHttpError: Failed to fetch releases.json for vrn_controller: 404"));
    // A manifest failure names the package key instead of the product.
    EXPECT_EQ(failureOf<ReleaseHttpError>(repo.fetchManifest(HalvorineProduct::voranLtGimbal, QStringLiteral("nope"))),
              QStringLiteral("ReleaseHttpError: Failed to fetch manifest for nope: 404"));

    // A file mirror answers a missing file as the bucket does.
    S3ReleaseRepository offline(fileRoot(), cacheRoot());
    EXPECT_EQ(failureOf<ReleaseHttpError>(offline.fetchManifest(HalvorineProduct::voranLtGimbal, QStringLiteral("nope"))),
              QStringLiteral("ReleaseHttpError: Failed to fetch manifest for nope: 404"));

    // A body that is not a release list is a format error, not an HTTP one.
    mirror.writeReleases(QStringLiteral("vlt"), "{\"schema_version\": 1, \"product\": \"vlt\", \"releases\": [");
    // Only the start is compared, since the rest of the message is the JSON parser's own detail.
    EXPECT_TRUE(failureOf<ReleaseFormatError>(repo.fetchReleases(HalvorineProduct::voranLtGimbal))
                    .startsWith(QStringLiteral("ReleaseFormatError: releases.json is not valid JSON")));

    // Another product's list in this product's folder offers none of its releases here.
    mirror.writeReleases(QStringLiteral("vlt"), R"({"schema_version": 1, "product": "voran", "releases": []})");
    EXPECT_EQ(failureOf<ReleaseFormatError>(repo.fetchReleases(HalvorineProduct::voranLtGimbal)),
              QStringLiteral("ReleaseFormatError: releases.json for vlt is the list of another product (\"voran\")"));
}

TEST_F(S3ReleaseRepositoryTest, NoConnectionAndStalledTransfersAreNetworkErrors)
{
    // A port nobody listens on: take the server's and stop it... a fresh closed port instead.
    S3ReleaseRepository refused(QUrl(QStringLiteral("https://127.0.0.1:1/firmware/")), cacheRoot());
    // What follows the prefix depends on the network layer, so the test fixes just the error type
    // and its name.
    EXPECT_TRUE(failureOf<ReleaseNetworkError>(refused.fetchReleases(HalvorineProduct::voranLtGimbal))
                    .startsWith(QStringLiteral("ReleaseNetworkError: ")));

    mirror.writeReleases(QStringLiteral("vlt"), kReleases);
    const QByteArray bytes = image(2);
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 2, QStringLiteral("1.0.0"),
                                            QStringLiteral("gcu.bin"), bytes);
    server.setRule(QStringLiteral("/firmware/vlt/releases.json"), {{"hang", 20}});
    server.setRule(QStringLiteral("/firmware/vlt/pkg/gcu.bin"), {{"hang_after", 1000}, {"hang", 20}});
    // The argument is the stall limit: the longest time without progress, not the longest
    // transfer. The same 1500 ms appear in the expected messages.
    auto repo = repository(1500ms);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(failureOf<ReleaseNetworkError>(repo.fetchReleases(HalvorineProduct::voranLtGimbal)),
              QStringLiteral("ReleaseNetworkError: No progress for 1500 ms while fetching %1vlt/releases.json")
                  .arg(httpsRoot().toString()));
    // The lower bound shows that the repository really waited, with 100 ms of slack for a timer
    // that fires slightly early. The upper bound shows that the stall limit ended the wait and not
    // the 60 s of failureOf.
    EXPECT_GE(timer.elapsed(), 1400);
    EXPECT_LT(timer.elapsed(), 10000);

    // A body cut off after a 200 and some bytes is no file at all.
    EXPECT_TRUE(failureOf<ReleaseNetworkError>(repo.download(hash, QStringLiteral("gcu.bin"), QStringLiteral("pkg"),
                                                             HalvorineProduct::voranLtGimbal))
                    .contains(QStringLiteral("No progress for 1500 ms")));
    EXPECT_EQ(filesBelow(cacheRoot()), QStringList());
}

// Walks one file through miss, hit, damage and refetch. The request list of the server is never
// reset, so each count below includes the requests made before it.
TEST_F(S3ReleaseRepositoryTest, CacheServesVerifiedFilesAndFetchesAgainOnlyWhenTheyNoLongerMatch)
{
    const QByteArray bytes = image(3);
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg_a"), 2, QStringLiteral("1.3.0"),
                                            QStringLiteral("gcu.bin"), bytes);
    const QByteArray other = image(4);
    const QString otherHash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg_b"), 2, QStringLiteral("1.4.0"),
                                                 QStringLiteral("gcu.bin"), other);
    auto repo = repository();
    const QString path = cacheRoot() + QStringLiteral("/vlt/pkg_a/gcu.bin");
    const QString gcuPath = QStringLiteral("/firmware/vlt/pkg_a/gcu.bin");
    // Runs the download to its end and returns the cache path. The file name is the same for both
    // packages, so the package key alone keeps their copies apart.
    auto download = [&](const QString &expected, const QString &package = QStringLiteral("pkg_a")) {
        return runAsync(repo.download(expected, QStringLiteral("gcu.bin"), package, HalvorineProduct::voranLtGimbal));
    };

    EXPECT_EQ(download(hash), path);
    EXPECT_EQ(sha256HexOfFile(path), hash);
    EXPECT_EQ(download(hash.toUpper()), path) << "the manifest's digest in upper case matches too";
    // Two downloads but one request: the second call, with the digest in upper case, was answered
    // from the cache.
    EXPECT_EQ(server.getPaths(), QStringList({gcuPath}));

    // Same name, other package: a copy of its own.
    EXPECT_EQ(download(otherHash, QStringLiteral("pkg_b")), cacheRoot() + QStringLiteral("/vlt/pkg_b/gcu.bin"));
    // The pkg_b download must not have touched the copy of pkg_a, although both files are called
    // gcu.bin.
    EXPECT_EQ(sha256HexOfFile(path), hash);

    // One changed byte on disk: fetched again and replaced.
    {
        // The inner scope closes the file and so flushes the write before the next download hashes
        // it. The step needs image(3) to hold something other than 0x5a at offset 100, or the
        // digest would still match and no second request would follow.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(100);
        file.write("\x5a");
    }
    EXPECT_EQ(download(hash), path);
    EXPECT_EQ(sha256HexOfFile(path), hash);
    // One request for the first miss and one for the damaged copy. The request for pkg_b has a
    // path of its own and is not counted.
    EXPECT_EQ(server.getPaths().count(gcuPath), 2);

    const QStringList lines = logLines();
    const QString root = cacheRoot();
    for (const QString &expected : {
             // These lines are looked up anywhere in the log, so their order is not tested. The
             // validation line carries the expected digest as the caller wrote it, here in upper
             // case, next to the lower case digest that was computed, which shows that the
             // comparison ignores case.
             QStringLiteral("[800] S3ReleaseRepository: Downloading gcu.bin for product vlt to %1").arg(path),
             QStringLiteral("[800] S3ReleaseRepository: Cache miss. Downloading file from S3."),
             QStringLiteral("[800] S3ReleaseRepository: Downloaded gcu.bin: %1 bytes").arg(bytes.size()),
             QStringLiteral("[500] S3ReleaseRepository: Validating file %1 with expected hash %2 and actual hash %3")
                 .arg(path, hash.toUpper(), hash),
             QStringLiteral("[800] S3ReleaseRepository: File gcu.bin found in cache and is valid.")})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n" << lines.join('\n').toStdString();

    repo.clearCache();
    // Clearing removes the root folder itself and not just its contents.
    EXPECT_FALSE(QFileInfo::exists(root));
    // A second clear finds no folder and must log that instead of throwing.
    repo.clearCache();
    const QStringList after = logLines();
    EXPECT_TRUE(after.contains(QStringLiteral("[800] S3ReleaseRepository: Clearing firmware cache at %1").arg(root)));
    EXPECT_TRUE(after.contains(QStringLiteral("[800] S3ReleaseRepository: Firmware cache already empty at %1").arg(root)));
}

TEST_F(S3ReleaseRepositoryTest, FailedDownloadsLeaveNothingThatALaterCallWouldReturn)
{
    const QByteArray bytes = image(5);
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 2, QStringLiteral("1.5.0"),
                                            QStringLiteral("gcu.bin"), bytes);
    auto repo = repository();
    // Hands back the task and not its result, so the same call can go to failureOf when it should
    // fail and to runAsync when it should succeed.
    auto download = [&](const QString &name) {
        return repo.download(hash, name, QStringLiteral("pkg"), HalvorineProduct::voranLtGimbal);
    };

    EXPECT_EQ(failureOf<ReleaseHttpError>(download(QStringLiteral("missing.bin"))),
              QStringLiteral("ReleaseHttpError: Failed to download missing.bin: 404"));
    server.setRule(QStringLiteral("/firmware/vlt/pkg/gcu.bin"), {{"corrupt", true}});
    // Rebuilds what the server sends under the corrupt rule, where every bit of the first byte is
    // inverted: 0x12 would become 0xED. The digest of this copy is the actual value the error has
    // to report. The length stays the same, so the mismatch is found by the digest alone.
    QByteArray served = bytes;
    served[0] = char(served[0] ^ 0xFF);
    EXPECT_EQ(failureOf<ReleaseFormatError>(download(QStringLiteral("gcu.bin"))),
              QStringLiteral("ReleaseFormatError: Downloaded file hash mismatch for gcu.bin: expected=%1 actual=%2")
                  .arg(hash, sha256Hex(served)));
    EXPECT_TRUE(logLines().contains(QStringLiteral("[1000] S3ReleaseRepository: Hash mismatch for gcu.bin: expected=%1 actual=%2 (%3 bytes)")
                                        .arg(hash, sha256Hex(served))
                                        .arg(bytes.size())));
    EXPECT_EQ(filesBelow(cacheRoot()), QStringList()) << "no file, and no temporary file, is left";

    // The server mends its file: the next call fetches it and keeps it.
    server.setRule(QStringLiteral("/firmware/vlt/pkg/gcu.bin"), {});
    // The earlier mismatch is not remembered: the same repository object asks the server again and
    // accepts the mended file.
    EXPECT_EQ(runAsync(download(QStringLiteral("gcu.bin"))), cacheRoot() + QStringLiteral("/vlt/pkg/gcu.bin"));
    EXPECT_EQ(filesBelow(cacheRoot()), QStringList({"vlt/pkg/gcu.bin"}));
}

TEST_F(S3ReleaseRepositoryTest, NamesThatAreNotOnePlainPathSegmentAreRefusedBeforeAnythingHappens)
{
    mirror.write(QStringLiteral("escape.bin"), "outside");
    auto repo = repository();
    // A well-formed digest of a file that exists, so the name is the only thing wrong with each
    // call.
    const QString hash = sha256Hex("outside");
    // Some of these would slip past a check for slashes alone: the empty name, the single and
    // double dots, the drive-style colon and the line break. The backslash is refused as well,
    // although Unix allows it in a file name.
    const QString hostile[] = {QStringLiteral("../escape.bin"), QStringLiteral(".."), QStringLiteral("."), QString(),
                               QStringLiteral("a/b.bin"), QStringLiteral("a\\b.bin"), QStringLiteral("/etc/passwd"),
                               QStringLiteral("C:evil.bin"), QStringLiteral("x\n.bin")};
    // Each call has one bad argument and a plain one beside it, so the message shows which of the
    // two was refused. The package key is checked on both ways in, download and fetchManifest.
    for (const QString &name : hostile) {
        EXPECT_TRUE(failureOf<ReleaseFormatError>(repo.download(hash, name, QStringLiteral("pkg"), HalvorineProduct::voranLtGimbal))
                        .contains(QStringLiteral("Unsafe file name")))
            << name.toStdString();
        EXPECT_TRUE(failureOf<ReleaseFormatError>(repo.download(hash, QStringLiteral("gcu.bin"), name, HalvorineProduct::voranLtGimbal))
                        .contains(QStringLiteral("Unsafe package key")))
            << name.toStdString();
        EXPECT_TRUE(failureOf<ReleaseFormatError>(repo.fetchManifest(HalvorineProduct::voranLtGimbal, name))
                        .contains(QStringLiteral("Unsafe package key")))
            << name.toStdString();
    }
    EXPECT_EQ(server.getPaths(), QStringList());
    // The name check comes before the cache folder is made, not only before the request.
    EXPECT_FALSE(QFileInfo::exists(cacheRoot()));
}

TEST_F(S3ReleaseRepositoryTest, NamesWithUrlCharactersArePercentEncodedIntoOneSegment)
{
    const QString name = QStringLiteral("gcu #2?v=1 100%.bin");
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg 1"), 2, QStringLiteral("1.0.0"), name, image(6));
    for (const QUrl &root : {httpsRoot(), fileRoot()}) {
        // Without this the second round would find the first round's copy under the same path,
        // with the right digest, and would never read the firmware from the file mirror.
        cache.remove();
        S3ReleaseRepository repo(root, cacheRoot());
        EXPECT_EQ(runAsync(repo.fetchManifest(HalvorineProduct::voranLtGimbal, QStringLiteral("pkg 1"))).at(HalvorineProjectIds::GCU_ID).fileName, name);
        const QString path = runAsync(repo.download(hash, name, QStringLiteral("pkg 1"), HalvorineProduct::voranLtGimbal));
        EXPECT_EQ(sha256HexOfFile(path), hash);
    }
    // The space becomes %20, # becomes %23, ? becomes %3F, = becomes %3D and % becomes %25. Only
    // the HTTPS round leaves requests here.
    EXPECT_EQ(server.getPaths(), QStringList({"/firmware/vlt/pkg%201/manifest.json", "/firmware/vlt/pkg%201/gcu%20%232%3Fv%3D1%20100%25.bin"}));
}

// Uses lstat, so a link reports its own mode and not that of its target. The mask drops the file
// type and keeps the permission bits: 0100600 becomes 0600. If lstat fails, the zeroed struct
// gives 0, which equals none of the expected modes.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // The marker text keeps an unreadable file from looking like an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

TEST_F(S3ReleaseRepositoryTest, TheCacheIsPrivateAndNeverWritesOrReadsThroughALink)
{
    const QByteArray bytes = image(7);
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 2, QStringLiteral("1.7.0"),
                                            QStringLiteral("gcu.bin"), bytes);
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own file");
    }
    // A known starting mode, so that the check after the download can tell whether the victim's
    // permissions were changed through the link.
    ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
    auto repo = repository();
    const QString folder = cacheRoot() + QStringLiteral("/vlt/pkg");
    ASSERT_TRUE(QDir().mkpath(folder));
    // mkpath creates folders according to the umask, and a root that group or others may write to
    // is refused. Setting 0700 makes sure that the planted link is the only oddity.
    ASSERT_EQ(::chmod(QFile::encodeName(cacheRoot()).constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(victim, folder + QStringLiteral("/gcu.bin")));
    // With a umask of 0 nothing is masked out, so a file or folder created with default
    // permissions would show up as open to everyone. The umask belongs to the whole process, hence
    // the restore straight after the call.
    const mode_t oldMask = ::umask(0);

    // A planted link under the file's name is a miss; the download replaces the link itself.
    const QString path = runAsync(repo.download(hash, QStringLiteral("gcu.bin"), QStringLiteral("pkg"), HalvorineProduct::voranLtGimbal));
    ::umask(oldMask);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(contentOf(path), bytes);
    EXPECT_EQ(contentOf(victim), QByteArray("the user's own file"));
    EXPECT_EQ(modeOf(victim), 0600u);
    EXPECT_EQ(modeOf(path), 0600u) << "made without regard to a umask of 0";
    // The folders so far were made by the test. Removing them forces the next download to create
    // every level itself, which is what the mode checks on the folders are about.
    QDir(cacheRoot()).removeRecursively();
    ::umask(0);
    runAsync(repo.download(hash, QStringLiteral("gcu.bin"), QStringLiteral("pkg"), HalvorineProduct::voranLtGimbal));
    ::umask(oldMask);
    for (const QString &f : {cacheRoot(), cacheRoot() + QStringLiteral("/vlt"), folder})
        EXPECT_EQ(modeOf(f), 0700u) << f.toStdString();
    EXPECT_EQ(modeOf(path), 0600u);

    // A link to a file with the right bytes is not read through either.
    ASSERT_TRUE(QFile::rename(path, outside.filePath(QStringLiteral("good.bin"))));
    // The link leads to bytes with the expected digest, so a check that followed it would report a
    // hit. Only the refusal to follow links causes another fetch.
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("good.bin")), path));
    EXPECT_EQ(runAsync(repo.download(hash, QStringLiteral("gcu.bin"), QStringLiteral("pkg"), HalvorineProduct::voranLtGimbal)), path);
    EXPECT_FALSE(QFileInfo(path).isSymLink()) << "fetched again into a file of its own";
    // One request over the first planted link, one after the cache was removed and one over the
    // second link.
    EXPECT_EQ(server.getPaths().count(QStringLiteral("/firmware/vlt/pkg/gcu.bin")), 3);
}

TEST_F(S3ReleaseRepositoryTest, ARootThatIsALinkForeignOrWritableByOthersIsRefusedAndNeverCleared)
{
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 2, QStringLiteral("1.7.0"),
                                            QStringLiteral("gcu.bin"), image(7));
    QTemporaryDir elsewhere;
    const QString kept = elsewhere.filePath(QStringLiteral("precious.txt"));
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    // plant puts the cache root into the refused state and reason is the text the error must give
    // for it. An ASSERT that fails inside plant leaves only the lambda, and the test itself goes
    // on.
    struct Case {
        const char *name;
        std::function<void()> plant;
        QString reason;
    };
    const Case cases[] = {
        {"a symbolic link", [&] { ASSERT_TRUE(QFile::link(elsewhere.path(), cacheRoot())); }, QStringLiteral("it is a symbolic link")},
        {"another user's folder",
         [&] {
             ASSERT_TRUE(QDir().mkpath(cacheRoot()));
             // The mode is made private first, so that the owner is the one remaining reason to
             // refuse the folder.
             ASSERT_EQ(::chmod(QFile::encodeName(cacheRoot()).constData(), 0700), 0);
             ASSERT_EQ(::chown(QFile::encodeName(cacheRoot()).constData(), 65534, 65534), 0) << "needs root, as the suite runs";
         },
         QStringLiteral("it belongs to another user (uid 65534)")},
        {"writable by others",
         [&] {
             ASSERT_TRUE(QDir().mkpath(cacheRoot()));
             // Set explicitly because the umask would normally take the write bits away from
             // mkpath's folder.
             ASSERT_EQ(::chmod(QFile::encodeName(cacheRoot()).constData(), 0777), 0);
         },
         QStringLiteral("group or others may write to it (mode 777)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Order matters: remove deletes a link and has no effect on a folder, and
        // removeRecursively then deals with a real folder. The other way round, the recursive
        // removal would go through the link of the first case and delete precious.txt.
        QFile::remove(cacheRoot());
        QDir(cacheRoot()).removeRecursively();
        c.plant();
        auto repo = repository();
        const QString failure = failureOf<FirmwareCacheError>(
            repo.download(hash, QStringLiteral("gcu.bin"), QStringLiteral("pkg"), HalvorineProduct::voranLtGimbal));
        EXPECT_TRUE(failure.contains(QStringLiteral("Refusing the firmware cache folder %1: %2").arg(cacheRoot(), c.reason)))
            << failure.toStdString();
        // Nothing was added to or removed from the folder behind the link.
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"precious.txt"}));
    }
    EXPECT_EQ(server.getPaths(), QStringList()) << "refused before any transfer";

    // Clearing never goes through a linked root.
    QDir(cacheRoot()).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere.path(), cacheRoot()));
    auto repo = repository();
    EXPECT_THROW(repo.clearCache(), FirmwareCacheError);
    EXPECT_EQ(contentOf(kept), QByteArray("keep me"));
    EXPECT_TRUE(QFileInfo(cacheRoot()).isSymLink());

    // A real root is cleared; a link inside it goes, but what it points to stays.
    QFile::remove(cacheRoot());
    ASSERT_TRUE(QDir().mkpath(cacheRoot() + QStringLiteral("/vlt/pkg")));
    ASSERT_TRUE(QFile::link(elsewhere.path(), cacheRoot() + QStringLiteral("/vlt/pkg/dir_link")));
    ASSERT_TRUE(QFile::link(kept, cacheRoot() + QStringLiteral("/vlt/file_link")));
    // The same object that just refused the linked root now clears the real one, so the root is
    // judged on each call and not once at construction.
    repo.clearCache();
    EXPECT_FALSE(QFileInfo::exists(cacheRoot()));
    EXPECT_EQ(contentOf(kept), QByteArray("keep me"));
}

TEST_F(S3ReleaseRepositoryTest, BoundedTransfersEndAtTheirLimitAndSayWhichOne)
{
    const QByteArray bytes = image(8);
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 2, QStringLiteral("1.8.0"),
                                            QStringLiteral("gcu.bin"), bytes);
    mirror.writeReleases(QStringLiteral("vlt"), kReleases);
    // Shortens the time limits to 1.5 s, the figure in the two dripping cases. It has to be set
    // before the repositories of the loop do their transfers.
    qputenv("HALVORINE_TEST_TRANSFER_DEADLINE_MS", "1500");
    struct Case {
        const char *name;
        QString path;
        QJsonObject rule;
        QString says;
        qint64 withinMs;
    };
    const QString firmware = QStringLiteral("/firmware/vlt/pkg/gcu.bin");
    const QString list = QStringLiteral("/firmware/vlt/releases.json");
    // 67108864 is 64 * 1024 * 1024 and 4194304 is 4 * 1024 * 1024. An endless body is stopped once
    // it passes the limit, while an announced length is refused without waiting for the data,
    // hence its shorter time. A dripping body keeps making progress, so the stall limit does not
    // end it. A document then meets a fixed deadline, and firmware a minimum average rate: 32
    // KiB/s over 1.5 s needs 48 KiB.
    const Case cases[] = {
        {"endless firmware", firmware, {{"endless", true}}, QStringLiteral("sent more than 67108864 bytes, the limit for the firmware file gcu.bin"), 30000},
        {"announced firmware", firmware, {{"announce", 1e12}}, QStringLiteral("announces 1000000000000 bytes, more than the limit of 67108864 bytes for the firmware file gcu.bin"), 5000},
        {"endless list", list, {{"endless", true}}, QStringLiteral("sent more than 4194304 bytes, the limit for a release document"), 10000},
        {"dripping list", list, {{"drip", 0.5}}, QStringLiteral("did not finish within the time limit of 1.5 s for a release document"), 5000},
        {"dripping firmware", firmware, {{"drip", 0.5}}, QStringLiteral("was slower than the minimum average rate of 32 KiB/s after 1.5 s for the firmware file gcu.bin"), 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.setRule(c.path, c.rule);
        auto repo = repository();
        QElapsedTimer clock;
        clock.start();
        // The two calls return tasks of different types, but failureOf turns both into a QString,
        // so the choice can be made in one expression.
        const QString failure = c.path == list
            ? failureOf<ReleaseLimitError>(repo.fetchReleases(HalvorineProduct::voranLtGimbal))
            : failureOf<ReleaseLimitError>(repo.download(hash, QStringLiteral("gcu.bin"), QStringLiteral("pkg"), HalvorineProduct::voranLtGimbal));
        EXPECT_LT(clock.elapsed(), c.withinMs);
        EXPECT_TRUE(failure.startsWith(QStringLiteral("ReleaseLimitError: "))) << failure.toStdString();
        EXPECT_TRUE(failure.contains(c.says)) << failure.toStdString();
        EXPECT_EQ(filesBelow(cacheRoot()), QStringList()) << "nothing is left behind";
        // Both paths are used by several cases, so a rule left behind could decide a later one.
        server.setRule(c.path, {});
    }
    // The environment is shared by the whole process, and later tests need the normal limits.
    qunsetenv("HALVORINE_TEST_TRANSFER_DEADLINE_MS");
    // The same bounds for a file:// mirror.
    mirror.write(QStringLiteral("firmware/vlt/big/huge.bin"), QByteArray(64 * 1024 * 1024 + 1, '\0'));
    // The file is one byte over the limit, 67108865 bytes. Its digest does not match hash either,
    // so getting a limit error and not a format error shows that the size is checked first.
    S3ReleaseRepository offline(fileRoot(), cacheRoot());
    EXPECT_TRUE(failureOf<ReleaseLimitError>(offline.download(hash, QStringLiteral("huge.bin"), QStringLiteral("big"), HalvorineProduct::voranLtGimbal))
                    .contains(QStringLiteral("more than the limit of 67108864 bytes for the firmware file huge.bin")));
}

TEST_F(S3ReleaseRepositoryTest, WhatIsReturnedForTheFlashIsWhatWasVerifiedEvenIfTheFileChangesAfterwards)
{
    const QByteArray bytes = image(9);
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 2, QStringLiteral("1.9.0"),
                                            QStringLiteral("gcu.bin"), bytes);
    auto repo = repository();
    // fetchVerified returns the bytes themselves, so its caller does not depend on the cache file
    // staying unchanged.
    EXPECT_EQ(runAsync(repo.fetchVerified(hash, QStringLiteral("gcu.bin"), QStringLiteral("pkg"), HalvorineProduct::voranLtGimbal)), bytes);
    const QString path = cacheRoot() + QStringLiteral("/vlt/pkg/gcu.bin");
    // Reads the file again and hashes what it loaded, accepting the digest in either case. The
    // last argument is a size limit of 1048576 bytes, far above the 8192 of the image.
    EXPECT_EQ(readVerifiedFile(path, hash.toUpper(), 1 << 20), bytes);

    // Swapped after the check: the re-check on the exact bytes loaded refuses them.
    QByteArray swapped = bytes;
    // XOR with a nonzero value always changes the byte, and the length stays the same, so only the
    // digest can reveal the swap.
    swapped[100] = char(swapped[100] ^ 0x55);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(swapped);
    }
    // readVerifiedFile is a plain function and not a task, so failureOf cannot take it.
    try {
        readVerifiedFile(path, hash, 1 << 20);
        ADD_FAILURE() << "the swapped file was accepted";
    } catch (const ReleaseFormatError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("ReleaseFormatError: File %1 changed after it was verified: expected=%2 actual=%3")
                                .arg(path, hash, sha256Hex(swapped)));
    }
    // Replaced by a link: not followed.
    QFile::remove(path);
    QTemporaryDir outside;
    const QString good = outside.filePath(QStringLiteral("gcu.bin"));
    {
        QFile file(good);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The target holds the right bytes, so the refusal can only come from the link. The error
        // type differs too: FirmwareCacheError for the link, ReleaseFormatError for changed
        // content.
        file.write(bytes);
    }
    ASSERT_TRUE(QFile::link(good, path));
    EXPECT_THROW(readVerifiedFile(path, hash, 1 << 20), FirmwareCacheError);
}

} // namespace
} // namespace hv::releases
