#pragma once

#include "registry/project_ids.h"
#include "registry/target_registration.h"
#include "releases/package_manifest.h"
#include "sapi/com_scanner.h"
#include "updator/device_row.h"

#include <QList>
#include <QString>

namespace hv::updator {

// One module a run will flash: where its firmware comes from and the port that reaches it.
struct PlannedUpdate {
    registry::HalvorineProjectIds deviceId = registry::HalvorineProjectIds::INVALID_PROJECT;
    QString name;
    releases::ManifestEntry entry;
    QString portName;
    registry::TargetRegistration target;
    QString localPath; // empty until downloaded
};

// A module the planning left out, with the log line that says why.
struct SkippedUpdate {
    registry::HalvorineProjectIds deviceId = registry::HalvorineProjectIds::INVALID_PROJECT;
    QString message;
    bool warning = false;
};

struct UpdatePlan {
    QList<PlannedUpdate> planned;
    QList<SkippedUpdate> skipped;
};

// Decides which of `rows` a run flashes and through which port: in normal mode only rows ready
// for an update; every row needs a manifest entry for its firmware and a port among the
// product's terminals that its target accepts (the target's order of preference wins).
UpdatePlan planUpdates(const DeviceRows &rows, bool advanced, const releases::PackageManifest &manifest,
                       const QList<sapi::ScanResult> &terminals);

inline constexpr int kFlashAttemptLimit = 4;

// The burst for attempt n (1 to kFlashAttemptLimit) of a flasher whose default burst is d: halved
// on each retry (20, 10, 5) and single segments on the last attempt.
int burstSizeForAttempt(int defaultBurst, int attempt);

} // namespace hv::updator
