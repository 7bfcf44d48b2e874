#pragma once

#include "releases/app_update_check_result.h"
#include "releases/http_getter.h"
#include "releases/release_trust.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

namespace hv::releases {

// Steps 2 to 6 of the check on a fetched desktop manifest: parse, validate in order, compare the
// Windows entry's version with the application's. No I/O; logs like the check itself.
AppUpdateCheckResult evaluateDesktopManifest(const QByteArray &body, const QByteArray &contentType, const QUrl &manifestUrl,
                                             const QString &appVersion, const QString &expectedAppId, bool force);

// Asks the release storage whether a newer version of the tool is published: fetches and
// validates the desktop manifest and compares its Windows version with this application's.
// Never throws; failures come back as invalidManifest or networkError. Logger AppUpdateService.
class AppUpdateService {
public:
    static inline const QString kExpectedAppId = QStringLiteral("com.halvorine.updatetool");

    // The release storage's "desktop/manifest.json", this application's id and version, and the
    // build's signature policy (a refused signature is an invalid manifest: nothing is offered).
    AppUpdateService();
    // Without `trust`, the manifest is read unsigned.
    AppUpdateService(QUrl manifestUrl, QString appVersion, QString expectedAppId = kExpectedAppId,
                     std::chrono::milliseconds stallLimit = HttpGetter::kStallLimit, std::shared_ptr<ReleaseTrust> trust = nullptr);

    // With `force`, the published entry comes back as updateAvailable whatever its version.
    QCoro::Task<AppUpdateCheckResult> checkForUpdate(bool force = false);

    const QUrl &manifestUrl() const { return m_manifestUrl; }

private:
    QUrl m_manifestUrl;
    QString m_appVersion;
    QString m_expectedAppId;
    HttpGetter m_http;
    std::shared_ptr<ReleaseTrust> m_trust;
};

} // namespace hv::releases
