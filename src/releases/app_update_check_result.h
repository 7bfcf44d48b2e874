#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace hv::releases {

enum class AppUpdateAvailability { upToDate, updateAvailable, invalidManifest, networkError };

// A published version of the tool: its version text, installer address and release notes.
struct AppUpdateInfo {
    QString version;
    QUrl downloadUrl;
    std::optional<QString> releaseNotes;
};

// The outcome of one update check: the info only with updateAvailable, a message only with the
// two failures.
struct AppUpdateCheckResult {
    AppUpdateAvailability availability = AppUpdateAvailability::upToDate;
    std::optional<AppUpdateInfo> info;
    QString message;
};

} // namespace hv::releases
