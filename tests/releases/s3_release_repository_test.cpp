// S3ReleaseRepository against a real HTTPS server on 127.0.0.1 and a file:// mirror: release
// lists and manifests, HTTP and network failures, stalled transfers, and the verified cache
// (hits without network, changed bytes, mismatches, hostile names, percent-encoded URLs).
#include "release_test_support.h"

#include "mkfw/firmware_image_builder.h"
#include "releases/file_digest.h"
#include "releases/release_errors.h"

#include <QDirIterator>
#include <QElapsedTimer>

namespace hv::releases {
namespace {

using namespace std::chrono_literals;
using registry::HalvorineProduct;
using registry::HalvorineProjectIds;
using testing::runAsync;

const QByteArray kReleases = R"({"schema_version": 1, "product": "vlt", "releases": [
  {"name": "Spring", "version": "2.1.0", "package_key": "pkg_210", "channel": "release",
   "release_date": "03/27/2025", "release_notes": "Fixes", "live": true}]})";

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
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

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

TEST_F(S3ReleaseRepositoryTest, ReadsReleaseListsAndManifestsOverHttpsAndFromAFileMirror)
{
    mirror.writeReleases(QStringLiteral("vlt"), kReleases);
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg_210"), 2, QStringLiteral("2.1.0"),
                                            QStringLiteral("gcu.bin"), image(1));
    for (const QUrl &root : {httpsRoot(), fileRoot()}) {
        S3ReleaseRepository repo(root, cacheRoot());
        const ReleasesFile file = runAsync(repo.fetchReleases(HalvorineProduct::voranLtGimbal));
        EXPECT_EQ(file.product, HalvorineProduct::voranLtGimbal);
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
    server.setRule(QStringLiteral("/firmware/voran/releases.json"), {{"status", 500}});
    auto repo = repository();
    EXPECT_EQ(failureOf<ReleaseHttpError>(repo.fetchReleases(HalvorineProduct::voranGimbal)),
              QStringLiteral("ReleaseHttpError: Failed to fetch releases.json for voran: 500"));
    EXPECT_EQ(failureOf<ReleaseHttpError>(repo.fetchReleases(HalvorineProduct::voranController)),
              QStringLiteral("ReleaseHttpError: Failed to fetch releases.json for vrn_controller: 404"));
    EXPECT_EQ(failureOf<ReleaseHttpError>(repo.fetchManifest(HalvorineProduct::voranLtGimbal, QStringLiteral("nope"))),
              QStringLiteral("ReleaseHttpError: Failed to fetch manifest for nope: 404"));

    // A file mirror answers a missing file as the bucket does.
    S3ReleaseRepository offline(fileRoot(), cacheRoot());
    EXPECT_EQ(failureOf<ReleaseHttpError>(offline.fetchManifest(HalvorineProduct::voranLtGimbal, QStringLiteral("nope"))),
              QStringLiteral("ReleaseHttpError: Failed to fetch manifest for nope: 404"));

    // A body that is not a release list is a format error, not an HTTP one.
    mirror.writeReleases(QStringLiteral("vlt"), "{\"schema_version\": 1, \"product\": \"vlt\", \"releases\": [");
    EXPECT_TRUE(failureOf<ReleaseFormatError>(repo.fetchReleases(HalvorineProduct::voranLtGimbal))
                    .startsWith(QStringLiteral("ReleaseFormatError: releases.json is not valid JSON")));
}

TEST_F(S3ReleaseRepositoryTest, NoConnectionAndStalledTransfersAreNetworkErrors)
{
    // A port nobody listens on: take the server's and stop it... a fresh closed port instead.
    S3ReleaseRepository refused(QUrl(QStringLiteral("https://127.0.0.1:1/firmware/")), cacheRoot());
    EXPECT_TRUE(failureOf<ReleaseNetworkError>(refused.fetchReleases(HalvorineProduct::voranLtGimbal))
                    .startsWith(QStringLiteral("ReleaseNetworkError: ")));

    mirror.writeReleases(QStringLiteral("vlt"), kReleases);
    const QByteArray bytes = image(2);
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg"), 2, QStringLiteral("1.0.0"),
                                            QStringLiteral("gcu.bin"), bytes);
    server.setRule(QStringLiteral("/firmware/vlt/releases.json"), {{"hang", 20}});
    server.setRule(QStringLiteral("/firmware/vlt/pkg/gcu.bin"), {{"hang_after", 1000}, {"hang", 20}});
    auto repo = repository(1500ms);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(failureOf<ReleaseNetworkError>(repo.fetchReleases(HalvorineProduct::voranLtGimbal)),
              QStringLiteral("ReleaseNetworkError: No progress for 1500 ms while fetching %1vlt/releases.json")
                  .arg(httpsRoot().toString()));
    EXPECT_GE(timer.elapsed(), 1400);
    EXPECT_LT(timer.elapsed(), 10000);

    // A body cut off after a 200 and some bytes is no file at all.
    EXPECT_TRUE(failureOf<ReleaseNetworkError>(repo.download(hash, QStringLiteral("gcu.bin"), QStringLiteral("pkg"),
                                                             HalvorineProduct::voranLtGimbal))
                    .contains(QStringLiteral("No progress for 1500 ms")));
    EXPECT_EQ(filesBelow(cacheRoot()), QStringList());
}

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
    auto download = [&](const QString &expected, const QString &package = QStringLiteral("pkg_a")) {
        return runAsync(repo.download(expected, QStringLiteral("gcu.bin"), package, HalvorineProduct::voranLtGimbal));
    };

    EXPECT_EQ(download(hash), path);
    EXPECT_EQ(sha256HexOfFile(path), hash);
    EXPECT_EQ(download(hash.toUpper()), path) << "the manifest's digest in upper case matches too";
    EXPECT_EQ(server.getPaths(), QStringList({gcuPath}));

    // Same name, other package: a copy of its own.
    EXPECT_EQ(download(otherHash, QStringLiteral("pkg_b")), cacheRoot() + QStringLiteral("/vlt/pkg_b/gcu.bin"));
    EXPECT_EQ(sha256HexOfFile(path), hash);

    // One changed byte on disk: fetched again and replaced.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(100);
        file.write("\x5a");
    }
    EXPECT_EQ(download(hash), path);
    EXPECT_EQ(sha256HexOfFile(path), hash);
    EXPECT_EQ(server.getPaths().count(gcuPath), 2);

    const QStringList lines = logLines();
    const QString root = cacheRoot();
    for (const QString &expected : {
             QStringLiteral("[800] S3ReleaseRepository: Downloading gcu.bin for product vlt to %1").arg(path),
             QStringLiteral("[800] S3ReleaseRepository: Cache miss. Downloading file from S3."),
             QStringLiteral("[800] S3ReleaseRepository: Downloaded gcu.bin: %1 bytes").arg(bytes.size()),
             QStringLiteral("[500] S3ReleaseRepository: Validating file %1 with expected hash %2 and actual hash %3")
                 .arg(path, hash.toUpper(), hash),
             QStringLiteral("[800] S3ReleaseRepository: File gcu.bin found in cache and is valid.")})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n" << lines.join('\n').toStdString();

    repo.clearCache();
    EXPECT_FALSE(QFileInfo::exists(root));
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
    auto download = [&](const QString &name) {
        return repo.download(hash, name, QStringLiteral("pkg"), HalvorineProduct::voranLtGimbal);
    };

    EXPECT_EQ(failureOf<ReleaseHttpError>(download(QStringLiteral("missing.bin"))),
              QStringLiteral("ReleaseHttpError: Failed to download missing.bin: 404"));
    server.setRule(QStringLiteral("/firmware/vlt/pkg/gcu.bin"), {{"corrupt", true}});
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
    EXPECT_EQ(runAsync(download(QStringLiteral("gcu.bin"))), cacheRoot() + QStringLiteral("/vlt/pkg/gcu.bin"));
    EXPECT_EQ(filesBelow(cacheRoot()), QStringList({"vlt/pkg/gcu.bin"}));
}

TEST_F(S3ReleaseRepositoryTest, NamesThatAreNotOnePlainPathSegmentAreRefusedBeforeAnythingHappens)
{
    mirror.write(QStringLiteral("escape.bin"), "outside");
    auto repo = repository();
    const QString hash = sha256Hex("outside");
    const QString hostile[] = {QStringLiteral("../escape.bin"), QStringLiteral(".."), QStringLiteral("."), QString(),
                               QStringLiteral("a/b.bin"), QStringLiteral("a\\b.bin"), QStringLiteral("/etc/passwd"),
                               QStringLiteral("C:evil.bin"), QStringLiteral("x\n.bin")};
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
    EXPECT_FALSE(QFileInfo::exists(cacheRoot()));
}

TEST_F(S3ReleaseRepositoryTest, NamesWithUrlCharactersArePercentEncodedIntoOneSegment)
{
    const QString name = QStringLiteral("gcu #2?v=1 100%.bin");
    const QString hash = mirror.addFirmware(QStringLiteral("vlt"), QStringLiteral("pkg 1"), 2, QStringLiteral("1.0.0"), name, image(6));
    for (const QUrl &root : {httpsRoot(), fileRoot()}) {
        cache.remove();
        S3ReleaseRepository repo(root, cacheRoot());
        EXPECT_EQ(runAsync(repo.fetchManifest(HalvorineProduct::voranLtGimbal, QStringLiteral("pkg 1"))).at(HalvorineProjectIds::GCU_ID).fileName, name);
        const QString path = runAsync(repo.download(hash, name, QStringLiteral("pkg 1"), HalvorineProduct::voranLtGimbal));
        EXPECT_EQ(sha256HexOfFile(path), hash);
    }
    EXPECT_EQ(server.getPaths(), QStringList({"/firmware/vlt/pkg%201/manifest.json", "/firmware/vlt/pkg%201/gcu%20%232%3Fv%3D1%20100%25.bin"}));
}

} // namespace
} // namespace hv::releases
