// The desktop manifest's evaluation under arbitrary bytes: it must always answer with a result
// (never throw), give update data exactly when it says an update is available, a message exactly
// on failure, and an installer address that is https and absolute.
#include "releases/app_update_service.h"

#include "services/logging_service.h"

#include <cstdlib>

using namespace hv::releases;
using hv::services::LoggingService;

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Records kept for the developer window would grow with every execution.
    static const bool quiet = (LoggingService::instance().setKeepRecords(false), true);
    (void)quiet;
    if (size == 0)
        return 0;
    const bool force = data[0] & 1;
    const QString appVersion = (data[0] & 2) ? QStringLiteral("1.2.3") : QStringLiteral("1.2");
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // Bit 2: the storage is an offline file:// mirror, whose own file:// installer addresses count.
    const bool mirror = data[0] & 4;
    const QUrl manifestUrl(mirror ? QStringLiteral("file:///media/mirror/desktop/manifest.json")
                                  : QStringLiteral("https://storage.invalid/bucket/desktop/manifest.json"));
    AppUpdateCheckResult result;
    try {
        result = evaluateDesktopManifest(body, "application/json", manifestUrl, appVersion,
                                         AppUpdateService::kExpectedAppId, force);
    } catch (...) {
        std::abort();
    }
    switch (result.availability) {
    case AppUpdateAvailability::updateAvailable:
        check(result.info.has_value() && result.message.isEmpty());
        check(result.info->downloadUrl.isValid() &&
              (result.info->downloadUrl.scheme() == QLatin1String("https") ||
               (mirror && result.info->downloadUrl.scheme() == QLatin1String("file"))));
        check(!result.info->downloadUrl.isRelative());
        break;
    case AppUpdateAvailability::upToDate:
        check(!result.info && result.message.isEmpty() && !force);
        break;
    case AppUpdateAvailability::invalidManifest:
    case AppUpdateAvailability::networkError:
        check(!result.info && !result.message.isEmpty());
        break;
    }
    return 0;
}
