/*
 * Sorts a product's rows into modules to flash and modules to leave out, and sets how large a
 * burst each flash attempt uses. A row is checked for its status, its manifest entry and then its
 * port, and the first check it fails puts it in the skipped list with a log line. So each row ends
 * up in exactly one list, in row order. The burst calculation is independent of the plan and
 * depends only on its two arguments.
 */
#include "updator/update_planning.h"

#include <QStringList>

#include <algorithm>

namespace hv::updator {

using registry::projectIdName;

UpdatePlan planUpdates(const DeviceRows &rows, bool advanced, const releases::PackageManifest &manifest,
                       const QList<sapi::ScanResult> &terminals)
{
    UpdatePlan plan;
    for (const DeviceRow &row : rows) {
        const QString device = projectIdName(row.deviceId);
        // Advanced mode lifts only this status check; a manifest entry and a port are still
        // required. A skip here is not marked as a warning, unlike the two below.
        if (!advanced && row.status != DeviceStatus::readyForUpdate) {
            plan.skipped.append({row.deviceId,
                                 QStringLiteral("Device %1 status is %2, not ready for update. Skipping.")
                                     .arg(device, deviceStatusName(row.status)),
                                 false});
            continue;
        }
        const auto entry = manifest.find(row.target.projectId);
        if (entry == manifest.end()) {
            plan.skipped.append({row.deviceId,
                                 QStringLiteral("No manifest entry found for device %1 with firmwareId %2. Skipping.")
                                     .arg(device, projectIdName(row.target.projectId)),
                                 true});
            continue;
        }
        std::optional<QString> port;
        // The outer loop follows the target's list, so its order decides and not the scan's: if A
        // then B are accepted and the scan found B then A, A's port is taken.
        for (registry::HalvorineProjectIds accepted : row.target.terminals) {
            const auto terminal = std::find_if(terminals.begin(), terminals.end(), [accepted](const sapi::ScanResult &t) {
                return t.projectId == accepted;
            });
            if (terminal != terminals.end()) {
                port = terminal->port;
                break;
            }
        }
        if (!port) {
            QStringList names;
            for (registry::HalvorineProjectIds accepted : row.target.terminals)
                names.append(projectIdName(accepted));
            plan.skipped.append({row.deviceId,
                                 QStringLiteral("No suitable comport found for device %1. Supported terminals: [%2]. Skipping.")
                                     .arg(device, names.join(QStringLiteral(", "))),
                                 true});
            continue;
        }
        plan.planned.append(PlannedUpdate{row.deviceId, row.target.name, entry->second, *port, row.target, QString()});
    }
    return plan;
}

int burstSizeForAttempt(int defaultBurst, int attempt)
{
    if (defaultBurst > 1 && attempt < kFlashAttemptLimit) {
        int burst = defaultBurst;
        // Halves attempt - 1 times: a default of 8 gives 8, 4, 2, and a default of 3 gives 3, 1,
        // 1. The lower bound of 1 stops 1 / 2 from yielding a burst of 0.
        for (int n = 1; n < attempt; ++n)
            burst = std::max(1, burst / 2);
        return burst;
    }
    return 1;
}

} // namespace hv::updator
