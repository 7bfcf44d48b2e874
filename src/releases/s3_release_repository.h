#pragma once

#include "registry/product_registration.h"
#include "releases/http_getter.h"
#include "releases/package_manifest.h"
#include "releases/release_trust.h"
#include "releases/releases_file.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

namespace hv::releases {

// Reads the release storage (release lists, package manifests, firmware files) and keeps the
// verified firmware cache: a file is returned only when its bytes match the manifest's digest.
// Logger S3ReleaseRepository. Failures: ReleaseNetworkError, ReleaseHttpError,
// ReleaseFormatError, ReleaseLimitError, or FirmwareCacheError for the cache's own folders and files.
class S3ReleaseRepository {
public:
    // The storage and cache of this run (HALVORINE_RELEASE_URL, defaultCacheRoot()), and the
    // build's signature policy (ReleaseTrust::forBuild).
    S3ReleaseRepository();
    // Without `trust`, documents are read unsigned.
    S3ReleaseRepository(QUrl firmwareRoot, QString cacheRoot,
                        std::chrono::milliseconds stallLimit = HttpGetter::kStallLimit,
                        std::shared_ptr<ReleaseTrust> trust = nullptr);

    QCoro::Task<ReleasesFile> fetchReleases(registry::HalvorineProduct product);
    QCoro::Task<PackageManifest> fetchManifest(registry::HalvorineProduct product, QString packageKey);

    // The local path of the file, which then matches the digest. Names must be single path
    // segments; nothing is written for a name that is not, for a failed transfer or for bytes
    // that do not match. `progress` is told how far a transfer has got (nothing for a cache hit).
    QCoro::Task<QString> download(QString expectedHash, QString fileName, QString packageKey,
                                  registry::HalvorineProduct product, TransferProgressSink progress = {});

    // download(), then the bytes of the file read once more and checked against the digest again:
    // what the caller flashes is exactly what was verified, whatever happened to the file since.
    QCoro::Task<QByteArray> fetchVerified(QString expectedHash, QString fileName, QString packageKey,
                                          registry::HalvorineProduct product);

    // Deletes the cache folder with everything in it, never through a symbolic link (a root that
    // is a link is refused with FirmwareCacheError).
    void clearCache() const;

    const QString &cacheRoot() const { return m_cacheRoot; }
    const QUrl &firmwareRoot() const { return m_firmwareRoot; }

    // "fw_cache" in the per-user cache folder (Linux, macOS; made 0700) or in the user's
    // temporary folder (Windows), fixed on first use for the rest of the run.
    static QString defaultCacheRoot();

private:
    struct Fetched {
        QString text;
        std::optional<VerifiedDocument> verified;
    };
    // The document's text; under a signature policy only once its signature held (the caller
    // calls accept() after parsing it).
    QCoro::Task<Fetched> fetchText(QUrl url, QString failure);
    void accept(const Fetched &document) const;

    QUrl m_firmwareRoot;
    QString m_cacheRoot;
    HttpGetter m_http;
    std::shared_ptr<ReleaseTrust> m_trust;
};

} // namespace hv::releases
