/*
 * Checks whether a newer version of the tool has been published. The service downloads the
 * manifest, has its signature verified when it holds a trust object, and passes the same bytes to
 * evaluateDesktopManifest, which does the checking and comparing without any network access. Only
 * a manifest that passes those checks is remembered by the trust object. The failures handled
 * along the way are logged in detail and come back as a result with a message for the user, not as
 * exceptions.
 */
#include "releases/app_update_service.h"

#include "releases/app_version.h"
#include "releases/bounded_json.h"
#include "releases/release_documents.h"
#include "releases/release_errors.h"
#include "releases/release_storage.h"
#include "services/error.h"
#include "services/logger_names.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

namespace hv::releases {

namespace {
using Json = nlohmann::json;

const services::Logger &log()
{
    return services::logger(services::LoggerName::appUpdateService);
}

const QString kPlatform = QStringLiteral("windows");

// An installer address the check will not send the user to; its message says why.
class RefusedAddress : public hv::Error {
public:
    // A type of its own lets evaluateDesktopManifest report this message to the user, where other
    // faults in the entry get the general "no release found" text. Its handler must stay ahead of
    // the one for std::exception, which would otherwise catch it.
    explicit RefusedAddress(const QString &message) : hv::Error(message) {}
};

AppUpdateCheckResult failed(AppUpdateAvailability availability, const QString &message)
{
    return AppUpdateCheckResult{availability, std::nullopt, message};
}

// A JSON value as the messages show it: a string bare, anything else as JSON ("null" when absent).
QString shown(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return QStringLiteral("null");
    return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
}

// True only when both versions parse and the remote one is greater. Text that can't be parsed
// counts as not newer, so an unforced check then ends as upToDate with a warning in the log.
bool isNewer(const QString &local, const QString &remote)
{
    const auto l = parseAppVersion(local), r = parseAppVersion(remote);
    if (!l || !r) {
        log().warning(QStringLiteral("Failed to parse versions: local=\"%1\", remote=\"%2\"").arg(local, remote));
        return false;
    }
    return *r > *l;
}
} // namespace

// Tests the manifest from the outside in: JSON object, schema, app id, platform entry, then the
// entry's fields. The first failed test decides the result, so later steps may rely on what
// earlier ones proved.
AppUpdateCheckResult evaluateDesktopManifest(const QByteArray &body, const QByteArray &contentType, const QUrl &manifestUrl,
                                             const QString &appVersion, const QString &expectedAppId, bool force)
{
    const QString fetchFailed = QStringLiteral("Failed to fetch update manifest.");
    Json manifest;
    try {
        manifest = readBoundedJson(decodeBody(body, contentType).toStdString(), QStringLiteral("The manifest")).value;
        if (!manifest.is_object())
            throw hv::Error(QStringLiteral("The manifest is not a JSON object"));
    } catch (const std::exception &e) {
        // A body that can't be read as a JSON object is reported as networkError, like a failed
        // download, and not as invalidManifest.
        log().severe(QStringLiteral("Failed to parse manifest JSON"), services::errorText(e));
        return failed(AppUpdateAvailability::networkError, fetchFailed);
    }

    const auto schema = manifest.find("schema_version");
    // The type is tested before the value, so the string "1" is refused. A missing field is
    // refused too and appears as "null" in the message.
    if (schema == manifest.end() || !schema->is_number() || *schema != 1)
        return failed(AppUpdateAvailability::invalidManifest,
                         QStringLiteral("Unsupported manifest schema_version: %1").arg(shown(manifest, "schema_version")));
    const auto appId = manifest.find("app_id");
    // The string test has to come before get, which throws on any other type, and no handler
    // surrounds this step.
    if (appId == manifest.end() || !appId->is_string() || QString::fromStdString(appId->get<std::string>()) != expectedAppId)
        return failed(AppUpdateAvailability::invalidManifest, QStringLiteral("Manifest app_id \"%1\" does not match expected \"%2\"")
                                                                     .arg(shown(manifest, "app_id"), expectedAppId));
    const auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object())
        return failed(AppUpdateAvailability::invalidManifest, QStringLiteral("Manifest is missing platforms."));

    const QString noRelease = QStringLiteral("No release found for platform \"%1\".").arg(kPlatform);
    const auto entry = platforms->find(kPlatform.toStdString());
    // An entry that is present but not an object is treated like a missing one.
    if (entry == platforms->end() || !entry->is_object()) {
        log().warning(QStringLiteral("Platform \"%1\" not found in manifest").arg(kPlatform));
        return failed(AppUpdateAvailability::invalidManifest, noRelease);
    }
    AppUpdateInfo info;
    try {
        const auto version = entry->find("version"), url = entry->find("url"), notes = entry->find("release_notes");
        if (version == entry->end() || !version->is_string())
            throw hv::Error(QStringLiteral("\"version\" is missing or not a string"));
        if (url == entry->end() || !url->is_string())
            throw hv::Error(QStringLiteral("\"url\" is missing or not a string"));
        // Release notes may be left out, but a present value must be a string. Even null here
        // rejects the whole entry.
        if (notes != entry->end() && !notes->is_string())
            throw hv::Error(QStringLiteral("\"release_notes\" is not a string"));
        info.version = QString::fromStdString(version->get<std::string>());
        // Resolving against the manifest drops its last segment: a relative "url" names a file
        // in the manifest's folder; an absolute one is used as it is.
        info.downloadUrl = manifestUrl.resolved(QUrl(QString::fromStdString(url->get<std::string>())));
        // The user is sent to download and run this file: only an authenticated address will do,
        // or, when the storage itself is an offline file:// mirror, a file on that mirror.
        const QString scheme = info.downloadUrl.scheme().toLower();
        // Whether file addresses are allowed depends on where the manifest came from, not on what
        // the manifest says. A manifest read over https can't point the user to a local file.
        const bool mirror = manifestUrl.isLocalFile();
        // Tested before the scheme, so a malformed address ends in the general handler and its
        // details go only to the log.
        if (!info.downloadUrl.isValid())
            throw hv::Error(QStringLiteral("The installer address \"%1\" is not a valid address").arg(info.downloadUrl.toDisplayString()));
        if (scheme != QLatin1String("https") && !(mirror && scheme == QLatin1String("file")))
            throw RefusedAddress(mirror ? QStringLiteral("The installer address %1 is neither an https address nor a file:// address "
                                                    "of the offline mirror")
                                         .arg(info.downloadUrl.toDisplayString())
                                   : QStringLiteral("The installer address %1 uses \"%2:\"; the manifest came over https, so only "
                                                    "an https address is accepted")
                                         .arg(info.downloadUrl.toDisplayString(), scheme));
        if (notes != entry->end())
            info.releaseNotes = QString::fromStdString(notes->get<std::string>());
    } catch (const RefusedAddress &e) {
        // The entry is there; saying "no release found" would send the reader to the wrong fault.
        log().severe(QStringLiteral("Refused installer address for platform \"%1\"").arg(kPlatform), services::errorText(e));
        return failed(AppUpdateAvailability::invalidManifest, services::errorText(e));
    } catch (const std::exception &e) {
        // Missing or mistyped fields end here. The user reads that no release was found, and the
        // exact cause is in the log.
        log().severe(QStringLiteral("Invalid release entry for platform \"%1\"").arg(kPlatform), services::errorText(e));
        return failed(AppUpdateAvailability::invalidManifest, noRelease);
    }

    // With force, a valid entry is offered even when its version is equal, older or unreadable.
    // The comparison comes first, so unreadable versions are logged in that case as well.
    if (isNewer(appVersion, info.version) || force)
        return AppUpdateCheckResult{AppUpdateAvailability::updateAvailable, std::move(info), QString()};
    log().info(QStringLiteral("App is up to date (%1)").arg(appVersion));
    return AppUpdateCheckResult{AppUpdateAvailability::upToDate, std::nullopt, QString()};
}

// Delegates first, so the members already hold usable values when the body looks up the storage
// address. If releaseStorageUrl throws, the manifest address stays empty; construction still
// succeeds, and checkForUpdate then returns networkError without sending a request.
AppUpdateService::AppUpdateService()
    : AppUpdateService(QUrl(), QCoreApplication::applicationVersion())
{
    try {
        m_manifestUrl = releaseStorageUrl().resolved(QUrl(QStringLiteral("desktop/manifest.json")));
        m_trust = ReleaseTrust::forBuild(releaseStorageUrl());
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("No release storage for the update check: %1").arg(services::errorText(e)));
    }
}

AppUpdateService::AppUpdateService(QUrl manifestUrl, QString appVersion, QString expectedAppId,
                                   std::chrono::milliseconds stallLimit, std::shared_ptr<ReleaseTrust> trust)
    : m_manifestUrl(std::move(manifestUrl)), m_appVersion(std::move(appVersion)),
      m_expectedAppId(std::move(expectedAppId)), m_http(stallLimit), m_trust(std::move(trust))
{
}

// Runs download, verification, evaluation and recording in that order. The coroutine reads members
// again after it resumes, so the service must outlive the task it returned.
QCoro::Task<AppUpdateCheckResult> AppUpdateService::checkForUpdate(bool force)
{
    const QString fetchFailed = QStringLiteral("Failed to fetch update manifest.");
    log().info(QStringLiteral("Fetching manifest from %1").arg(m_manifestUrl.toDisplayString()));
    HttpResponse response;
    try {
        if (!m_manifestUrl.isValid())
            throw hv::Error(QStringLiteral("No manifest address"));
        // Built outside the co_await expression: g++ 12 may destroy temporaries made inside one twice.
        const TransferLimits limits = documentLimits();
        response = co_await m_http.get(m_manifestUrl, limits);
    } catch (const std::exception &e) {
        log().severe(QStringLiteral("Network error fetching manifest"), services::errorText(e));
        co_return failed(AppUpdateAvailability::networkError, fetchFailed);
    }
    // Only status 200 counts as a manifest. Any other status, including other successes such as
    // 204, is reported as networkError before the body is looked at.
    if (response.status != 200) {
        log().warning(QStringLiteral("Manifest fetch returned HTTP %1").arg(response.status));
        co_return failed(AppUpdateAvailability::networkError, fetchFailed);
    }
    // Stays empty when there is no trust object, and the recording step at the end is then
    // skipped.
    std::optional<VerifiedDocument> verified;
    if (m_trust) {
        try {
            // Verification runs on the raw bytes before any of them are parsed, and the same bytes
            // are evaluated below.
            verified = co_await m_trust->verify(m_http, m_manifestUrl, response.body);
        } catch (const ReleaseSignatureError &e) {
            log().severe(QStringLiteral("Refused the desktop manifest"), services::errorText(e));
            // A signature refusal makes the manifest invalid and shows its own message. Other
            // errors during verification mean that the check couldn't be completed, so they count
            // as networkError.
            co_return failed(AppUpdateAvailability::invalidManifest, e.message());
        } catch (const std::exception &e) {
            log().severe(QStringLiteral("Could not check the desktop manifest's signature"), services::errorText(e));
            co_return failed(AppUpdateAvailability::networkError, fetchFailed);
        }
    }
    AppUpdateCheckResult result =
        evaluateDesktopManifest(response.body, response.contentType, m_manifestUrl, m_appVersion, m_expectedAppId, force);
    // Recording waits for the evaluation, so a manifest that is signed but rejected, for example
    // for a wrong app_id, leaves no trace in the trust object.
    if (verified && (result.availability == AppUpdateAvailability::updateAvailable ||
                     result.availability == AppUpdateAvailability::upToDate)) {
        try {
            m_trust->remember(*verified);
        } catch (const std::exception &e) {
            // A failure to record is only logged; the user still gets the result of the check.
            log().warning(QStringLiteral("Could not record the desktop manifest's sequence: %1").arg(services::errorText(e)));
        }
    }
    co_return result;
}

} // namespace hv::releases
