/*
 * Decides which rows an update takes and, after the run, judges each module by its final stage and
 * the version it reports. Before a run, the rows are searched for a required module that is
 * disconnected and filtered by status, by selection or by name. Afterwards the run's final states
 * are matched by device id with freshly read rows, giving one verdict per module and the totals.
 * The functions share no state and return copies of the rows, so a result stays valid when the
 * input list changes.
 */
#include "updator/update_selection.h"

#include <algorithm>

namespace hv::updator {

QString requiredDisconnectedText()
{
    return QStringLiteral("Cannot update \u2014 a required device is disconnected");
}

QString allUpToDateText()
{
    return QStringLiteral("All devices are up to date");
}

std::optional<DeviceRow> requiredDisconnected(const DeviceRows &rows)
{
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [](const DeviceRow &r) { return r.required && r.status == DeviceStatus::disconnected; });
    if (row == rows.end())
        return std::nullopt;
    return *row;
}

QString requiredDisconnectedRefusal(const DeviceRow &row)
{
    return QStringLiteral("%1 (%2).").arg(requiredDisconnectedText(), row.target.name);
}

bool anyReady(const DeviceRows &rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const DeviceRow &r) { return r.status == DeviceStatus::readyForUpdate; });
}

DeviceRows rowsToUpdate(const DeviceRows &rows, bool advanced, const QSet<registry::HalvorineProjectIds> &selected)
{
    DeviceRows chosen;
    // Each mode ignores the other's criterion: advanced takes a selected row whatever its status,
    // normal mode never looks at the selection.
    for (const DeviceRow &row : rows)
        if (advanced ? selected.contains(row.deviceId) : row.status == DeviceStatus::readyForUpdate)
            chosen.append(row);
    return chosen;
}

NamedRows rowsNamed(const DeviceRows &rows, const QList<registry::HalvorineProjectIds> &ids)
{
    NamedRows named;
    for (registry::HalvorineProjectIds id : ids) {
        const auto row = std::find_if(rows.cbegin(), rows.cend(), [id](const DeviceRow &r) { return r.deviceId == id; });
        // One unknown id discards the rows collected so far, so a caller never gets a partial
        // list. An id named twice is not filtered out and gives its row twice.
        if (row == rows.cend())
            return {{}, id};
        named.rows.append(*row);
    }
    return named;
}

ReadBackCheck checkReadBack(const QList<DeviceUpdateProgress> &finalState, const DeviceRows &rowsAfter, bool readBack)
{
    ReadBackCheck check;
    for (const DeviceUpdateProgress &device : finalState) {
        ModuleReadBack module{device, ModuleVerdict::updated, {}};
        // The stage is judged before any version, so a module that was not flashed keeps its own
        // verdict even when the restart failed.
        if (device.stage == UpdatorDeviceStage::aborted) {
            module.verdict = ModuleVerdict::aborted;
            ++check.aborted;
        } else if (device.stage == UpdatorDeviceStage::disconnected) {
            module.verdict = ModuleVerdict::disconnected;
            ++check.disconnected;
        } else if (device.stage != UpdatorDeviceStage::done) {
            // Takes in error and also the unfinished stages queued, waitingForUser and inProgress,
            // so a module the run never completed counts as failed.
            module.verdict = ModuleVerdict::failed;
            ++check.failed;
        } else if (!readBack) {
            module.verdict = ModuleVerdict::notReadBack;
            module.message = QStringLiteral("%1: flashed, not read back").arg(device.name);
            ++check.notReadBack;
        } else {
            const auto row = std::find_if(rowsAfter.cbegin(), rowsAfter.cend(),
                                          [&](const DeviceRow &r) { return r.deviceId == device.deviceId; });
            const bool found = row != rowsAfter.cend();
            // A module that is missing from the rows or has no current version counts as wrong
            // too. Testing currentVersion first matters, because two empty optionals compare equal
            // and would otherwise pass as updated.
            if (!found || !row->currentVersion || row->currentVersion != row->availableVersion) {
                const QString current = found && row->currentVersion ? *row->currentVersion : QStringLiteral("nothing");
                const QString available = found && row->availableVersion ? *row->availableVersion : QStringLiteral("-");
                module.verdict = ModuleVerdict::wrongVersion;
                module.message = QStringLiteral("%1: reports %2 after the update, expected %3").arg(device.name, current, available);
                ++check.failed;
            } else {
                ++check.done;
            }
        }
        check.modules.append(module);
    }
    return check;
}

} // namespace hv::updator
