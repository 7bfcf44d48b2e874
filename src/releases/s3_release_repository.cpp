#include "releases/s3_release_repository.h"

#include "releases/file_digest.h"
#include "releases/release_documents.h"
#include "releases/release_errors.h"
#include "releases/release_storage.h"
#include "services/logger_names.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace hv::releases {

namespace {
const services::Logger &log()
{
    return services::logger(services::LoggerName::releaseRepository);
}
} // namespace

S3ReleaseRepository::S3ReleaseRepository() : S3ReleaseRepository(firmwareRootUrl(), defaultCacheRoot()) {}

S3ReleaseRepository::S3ReleaseRepository(QUrl firmwareRoot, QString cacheRoot, std::chrono::milliseconds stallLimit)
    : m_firmwareRoot(std::move(firmwareRoot)), m_cacheRoot(std::move(cacheRoot)), m_http(stallLimit)
{
}

QString S3ReleaseRepository::defaultCacheRoot()
{
    static const QString root = QDir(QDir::tempPath()).filePath(QStringLiteral("fw_cache"));
    return root;
}

QCoro::Task<QString> S3ReleaseRepository::fetchText(QUrl url, QString failure)
{
    log().fine(QStringLiteral("GET %1").arg(url.toDisplayString()));
    const HttpResponse response = co_await m_http.get(url);
    if (response.status != 200)
        throw ReleaseHttpError(QStringLiteral("%1: %2").arg(failure).arg(response.status), response.status);
    co_return decodeBody(response.body, response.contentType);
}

QCoro::Task<ReleasesFile> S3ReleaseRepository::fetchReleases(registry::HalvorineProduct product)
{
    const QString key = registry::productRegistrationFor(product).key;
    // Built outside the co_await expression: g++ 12 cannot initialise arrays inside one.
    const QUrl url = urlBelow(m_firmwareRoot, QStringList{key, QStringLiteral("releases.json")});
    const QString text = co_await fetchText(url, QStringLiteral("Failed to fetch releases.json for %1").arg(key));
    co_return parseReleasesFile(text);
}

QCoro::Task<PackageManifest> S3ReleaseRepository::fetchManifest(registry::HalvorineProduct product, QString packageKey)
{
    const QString key = registry::productRegistrationFor(product).key;
    requireSingleSegment(packageKey, QStringLiteral("package key"));
    const QUrl url = urlBelow(m_firmwareRoot, QStringList{key, packageKey, QStringLiteral("manifest.json")});
    const QString text = co_await fetchText(url, QStringLiteral("Failed to fetch manifest for %1").arg(packageKey));
    co_return parsePackageManifest(text);
}

QCoro::Task<QString> S3ReleaseRepository::download(QString expectedHash, QString fileName, QString packageKey,
                                                   registry::HalvorineProduct product)
{
    const QString key = registry::productRegistrationFor(product).key;
    requireSingleSegment(key, QStringLiteral("product key"));
    requireSingleSegment(packageKey, QStringLiteral("package key"));
    requireSingleSegment(fileName, QStringLiteral("file name"));

    const QString folder = QDir(m_cacheRoot).filePath(key + QLatin1Char('/') + packageKey);
    if (!QDir().mkpath(folder))
        throw hv::Error(QStringLiteral("Cannot create folder %1").arg(folder));
    const QString path = QDir(folder).filePath(fileName);
    log().info(QStringLiteral("Downloading %1 for product %2 to %3").arg(fileName, key, path));

    if (QFileInfo(path).isFile()) {
        const std::optional<QString> actual = sha256HexOfFile(path);
        log().fine(QStringLiteral("Validating file %1 with expected hash %2 and actual hash %3")
                       .arg(path, expectedHash, actual.value_or(QStringLiteral("(unreadable)"))));
        if (actual && sameDigest(*actual, expectedHash)) {
            log().info(QStringLiteral("File %1 found in cache and is valid.").arg(fileName));
            co_return path;
        }
    }
    log().info(QStringLiteral("Cache miss. Downloading file from S3."));

    const QUrl url = urlBelow(m_firmwareRoot, QStringList{key, packageKey, fileName});
    const HttpResponse response = co_await m_http.get(url);
    if (response.status != 200)
        throw ReleaseHttpError(QStringLiteral("Failed to download %1: %2").arg(fileName).arg(response.status),
                               response.status);

    // The bytes land beside their final name and replace it only once they are known good, so
    // a failed or wrong download never leaves a file that a later call would return.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(response.body) != response.body.size())
        throw hv::Error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    log().info(QStringLiteral("Downloaded %1: %2 bytes").arg(fileName).arg(response.body.size()));
    const QString actual = sha256Hex(response.body);
    if (!sameDigest(actual, expectedHash)) {
        file.cancelWriting();
        log().severe(QStringLiteral("Hash mismatch for %1: expected=%2 actual=%3 (%4 bytes)")
                         .arg(fileName, expectedHash, actual)
                         .arg(response.body.size()));
        throw ReleaseFormatError(
            QStringLiteral("Downloaded file hash mismatch for %1: expected=%2 actual=%3").arg(fileName, expectedHash, actual));
    }
    if (!file.commit())
        throw hv::Error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    co_return path;
}

void S3ReleaseRepository::clearCache() const
{
    QDir root(m_cacheRoot);
    if (!root.exists()) {
        log().info(QStringLiteral("Firmware cache already empty at %1").arg(m_cacheRoot));
        return;
    }
    log().info(QStringLiteral("Clearing firmware cache at %1").arg(m_cacheRoot));
    if (!root.removeRecursively())
        throw hv::Error(QStringLiteral("Cannot delete the firmware cache at %1").arg(m_cacheRoot));
}

} // namespace hv::releases
