/*
 * Fetches release lists, manifests and firmware files from the storage and keeps the firmware in a
 * private cache on disk. Lists and manifests go through fetchText(), which checks the signature
 * when there is a trust policy, then a parser, and only then accept(), which records their
 * sequences. Firmware goes through download(), which judges a file by the digest the caller
 * passes, whether it comes from the cache or the network. The tasks use the repository's own
 * HttpGetter, so the repository has to outlive them.
 */
#include "releases/s3_release_repository.h"

#include "releases/file_digest.h"
#include "releases/private_cache.h"
#include "releases/release_documents.h"
#include "releases/release_errors.h"
#include "releases/release_storage.h"
#include "services/logger_names.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <memory>

namespace hv::releases {

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::releaseRepository);
}
} // namespace

// Documents are fetched from below "firmware/", while the trust policy gets the storage root above
// it, because keys.json lies there and signed paths count from there.
S3ReleaseRepository::S3ReleaseRepository()
    : S3ReleaseRepository(firmwareRootUrl(), defaultCacheRoot(), HttpGetter::kStallLimit, ReleaseTrust::forBuild(releaseStorageUrl()))
{
}

S3ReleaseRepository::S3ReleaseRepository(QUrl firmwareRoot, QString cacheRoot, std::chrono::milliseconds stallLimit,
                                         std::shared_ptr<ReleaseTrust> trust)
    : m_firmwareRoot(std::move(firmwareRoot)), m_cacheRoot(std::move(cacheRoot)), m_http(stallLimit), m_trust(std::move(trust))
{
}

// The path is worked out on the first call and then kept, so the application name that Qt builds
// the cache location from has to be set before that.
QString S3ReleaseRepository::defaultCacheRoot()
{
#ifdef Q_OS_WIN
    // The user's own temporary folder.
    static const QString root = QDir(QDir::tempPath()).filePath(QStringLiteral("fw_cache"));
#else
    // The system-wide temporary folder is shared by every user; the per-user cache folder is not.
    static const QString root =
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("fw_cache"));
#endif
    return root;
}

QCoro::Task<S3ReleaseRepository::Fetched> S3ReleaseRepository::fetchText(QUrl url, QString failure)
{
    log().fine(QStringLiteral("GET %1").arg(url.toDisplayString()));
    // Arguments built outside the co_await expression: g++ 12 may destroy temporaries made
    // inside one twice.
    const TransferLimits limits = documentLimits();
    const HttpResponse response = co_await m_http.get(url, limits);
    if (response.status != 200)
        throw ReleaseHttpError(QStringLiteral("%1: %2").arg(failure, QString::number(response.status)), response.status);
    Fetched fetched;
    // The check runs on the body as it arrived, before decodeBody() turns it into text. Only
    // refusals are logged as severe here; network and HTTP errors from the same call pass through
    // untouched.
    if (m_trust) {
        try {
            fetched.verified = co_await m_trust->verify(m_http, url, response.body);
        } catch (const ReleaseSignatureError &e) {
            log().severe(QStringLiteral("Refused %1").arg(url.toDisplayString()), services::errorText(e));
            throw;
        }
    }
    fetched.text = decodeBody(response.body, response.contentType);
    co_return fetched;
}

void S3ReleaseRepository::accept(const Fetched &document) const
{
    // Callers come here only after parsing: a document with sequence 9 that cannot be parsed
    // leaves 8 on record, so a good one numbered 8 is still accepted.
    if (m_trust && document.verified)
        m_trust->remember(*document.verified);
}

QCoro::Task<ReleasesFile> S3ReleaseRepository::fetchReleases(registry::HalvorineProduct product)
{
    const QString key = registry::productRegistrationFor(product).key;
    // Built outside the co_await expression: g++ 12 cannot initialise arrays inside one.
    const QUrl url = urlBelow(m_firmwareRoot, QStringList{key, QStringLiteral("releases.json")});
    const Fetched fetched = co_await fetchText(url, QStringLiteral("Failed to fetch releases.json for %1").arg(key));
    ReleasesFile file = parseReleasesFile(fetched.text);
    // A list placed under another product's folder must not offer that product's firmware here.
    if (file.product != product)
        throw ReleaseFormatError(QStringLiteral("releases.json for %1 is the list of another product (\"%2\")")
                                     .arg(key, registry::productRegistrationFor(file.product).key));
    // A failure to record the sequences throws, so the caller gets no list whose sequence went
    // unrecorded.
    accept(fetched);
    if (fetched.verified)
        file.signature = fetched.verified->signature;
    co_return file;
}

QCoro::Task<PackageManifest> S3ReleaseRepository::fetchManifest(registry::HalvorineProduct product, QString packageKey)
{
    const QString key = registry::productRegistrationFor(product).key;
    // This has to come before the address is built, because urlBelow() leaves ".." as it is and
    // the request would go to another folder.
    requireSingleSegment(packageKey, QStringLiteral("package key"));
    const QUrl url = urlBelow(m_firmwareRoot, QStringList{key, packageKey, QStringLiteral("manifest.json")});
    const Fetched fetched = co_await fetchText(url, QStringLiteral("Failed to fetch manifest for %1").arg(packageKey));
    PackageManifest manifest = parsePackageManifest(fetched.text);
    accept(fetched);
    co_return manifest;
}

QCoro::Task<QString> S3ReleaseRepository::download(QString expectedHash, QString fileName, QString packageKey,
                                                   registry::HalvorineProduct product, TransferProgressSink progress)
{
    const QString key = registry::productRegistrationFor(product).key;
    // All three names become folder or file names as well as parts of the address, so they are
    // checked before the cache is opened.
    requireSingleSegment(key, QStringLiteral("product key"));
    requireSingleSegment(packageKey, QStringLiteral("package key"));
    requireSingleSegment(fileName, QStringLiteral("file name"));

    const PrivateCacheFolder folder = PrivateCacheFolder::openRoot(m_cacheRoot).subfolder(key).subfolder(packageKey);
    const QString path = QDir(folder.path()).filePath(fileName);
    log().info(QStringLiteral("Downloading %1 for product %2 to %3").arg(fileName, key, path));

    const qint64 limit = largestFirmwareFileSize(fileName);
    // A symbolic link or anything but a regular file under the name reads as a miss; the download
    // then replaces the entry itself, never what it points to.
    if (const std::optional<QString> cached = folder.digestOfFile(fileName, limit)) {
        const QString &actual = *cached;
        log().fine(QStringLiteral("Validating file %1 with expected hash %2 and actual hash %3").arg(path, expectedHash, actual));
        // A cached file with another digest is not an error: it falls through to the download,
        // whose commit() replaces it.
        if (sameDigest(actual, expectedHash)) {
            log().info(QStringLiteral("File %1 found in cache and is valid.").arg(fileName));
            co_return path;
        }
    }
    log().info(QStringLiteral("Cache miss. Downloading file from S3."));

    // The bytes stream into a new private file beside their final name while they are hashed,
    // and replace that name only once they are known good: a failed or wrong download never
    // leaves a file that a later call would return.
    const QUrl url = urlBelow(m_firmwareRoot, QStringList{key, packageKey, fileName});
    // Shared ownership lets the sink and this coroutine work on the same file and digest, even
    // where the sink is copied.
    auto file = std::make_shared<PrivateCacheFolder::NewFile>(folder.createFile(fileName));
    auto digest = std::make_shared<Sha256Stream>();
    const TransferLimits limits = firmwareLimits(fileName);
    const BodySink sink = [file, digest](QByteArrayView piece) {
        file->write(piece);
        digest->add(piece);
    };
    HttpResponse response;
    try {
        response = co_await m_http.get(url, limits, sink, progress);
    } catch (...) {
        file->discard();
        throw;
    }
    // The sink may already have written the body of an error answer, so the file is dropped before
    // the status is raised.
    if (response.status != 200) {
        file->discard();
        throw ReleaseHttpError(QStringLiteral("Failed to download %1: %2").arg(fileName, QString::number(response.status)),
                               response.status);
    }
    log().info(QStringLiteral("Downloaded %1: %2 bytes").arg(fileName, QString::number(response.bytes)));
    // The digest was built up from the streamed pieces, so no second read is needed. commit() is
    // reached only when it matches.
    const QString actual = digest->hex();
    if (!sameDigest(actual, expectedHash)) {
        file->discard();
        log().severe(QStringLiteral("Hash mismatch for %1: expected=%2 actual=%3 (%4 bytes)")
                         .arg(fileName, expectedHash, actual, QString::number(response.bytes)));
        throw ReleaseFormatError(
            QStringLiteral("Downloaded file hash mismatch for %1: expected=%2 actual=%3").arg(fileName, expectedHash, actual));
    }
    file->commit();
    co_return path;
}

QCoro::Task<QByteArray> S3ReleaseRepository::fetchVerified(QString expectedHash, QString fileName, QString packageKey,
                                                          registry::HalvorineProduct product)
{
    // The file could change between the download and the read, so the expected digest is passed on
    // to the read as well. packageKey can be moved because nothing uses it afterwards; the other
    // two strings are needed again.
    const QString path = co_await download(expectedHash, fileName, std::move(packageKey), product);
    QCoro::Task<QByteArray> reading = readVerifiedFileAsync(path, expectedHash, largestFirmwareFileSize(fileName));
    co_return co_await std::move(reading);
}

void S3ReleaseRepository::clearCache() const
{
    // exists() follows links and is false for one whose target is missing; the second test lets
    // such a link go on to removeCacheRoot(). The accepted sequences are kept by
    // ReleaseSequenceStore in a folder of its own, so by default they outlast a clearing.
    if (!QFileInfo::exists(m_cacheRoot) && !QFileInfo(m_cacheRoot).isSymLink()) {
        log().info(QStringLiteral("Firmware cache already empty at %1").arg(m_cacheRoot));
        return;
    }
    log().info(QStringLiteral("Clearing firmware cache at %1").arg(m_cacheRoot));
    if (!removeCacheRoot(m_cacheRoot))
        log().info(QStringLiteral("Firmware cache already empty at %1").arg(m_cacheRoot));
}

} // namespace hv::releases
