#include "ui/product/product_page_rules.h"

namespace hv::ui::productPage {

using updator::DeviceRow;
using updator::DeviceRows;
using updator::DeviceStatus;

namespace {
QString orDash(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("-");
}

bool requiredMissing(const DeviceRows &rows)
{
    return std::any_of(rows.begin(), rows.end(),
                       [](const DeviceRow &r) { return r.required && r.status == DeviceStatus::disconnected; });
}

bool anyReady(const DeviceRows &rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const DeviceRow &r) { return r.status == DeviceStatus::readyForUpdate; });
}
} // namespace

StatusChip statusChip(const DeviceRow &row)
{
    const QString versions = QStringLiteral("Current: %1\nAvailable: %2").arg(orDash(row.currentVersion), orDash(row.availableVersion));
    switch (row.status) {
    case DeviceStatus::disconnected:
        if (row.required)
            return {QStringLiteral("Required \u2013 Disconnected"), QStringLiteral("red"),
                    QStringLiteral("This device is required for update but is not connected")};
        return {QStringLiteral("Disconnected"), QStringLiteral("grey"), QStringLiteral("Available: %1").arg(orDash(row.availableVersion))};
    case DeviceStatus::readyForUpdate: return {QStringLiteral("Ready to update"), QStringLiteral("blue"), versions};
    case DeviceStatus::upToDate: return {QStringLiteral("Up to date"), QStringLiteral("green"), versions};
    case DeviceStatus::pending:
        return {QStringLiteral("Pending"), QStringLiteral("orange"),
                QStringLiteral("Current: %1\nWaiting for release selection").arg(orDash(row.currentVersion))};
    }
    return {};
}

QList<RowGroup> groupRows(const DeviceRows &rows)
{
    const std::pair<DeviceStatus, const char *> order[] = {{DeviceStatus::readyForUpdate, "Ready for Update"},
                                                           {DeviceStatus::upToDate, "Up to Date"},
                                                           {DeviceStatus::disconnected, "Disconnected"},
                                                           {DeviceStatus::pending, "Pending"}};
    QList<RowGroup> groups;
    for (const auto &[status, title] : order) {
        RowGroup group{QString::fromLatin1(title), {}};
        for (const DeviceRow &row : rows)
            if (row.status == status)
                group.rows.append(row);
        if (!group.rows.isEmpty())
            groups.append(group);
    }
    return groups;
}

UpdateButton updateButton(const DeviceRows &rows, const PageState &state)
{
    UpdateButton button;
    button.label = state.advanced ? QStringLiteral("Advanced update") : QStringLiteral("Update");
    button.menuItem = state.advanced ? QStringLiteral("Disable advanced mode") : QStringLiteral("Enable advanced mode");
    const bool idle = !state.connecting && !state.updating && state.releaseSelected;
    if (state.updating)
        button.tooltip = QStringLiteral("Update in progress\u2026");
    else if (state.connecting)
        button.tooltip = QStringLiteral("Connecting to device\u2026");
    else if (!state.releaseSelected)
        button.tooltip = QStringLiteral("Select a release first");
    if (!state.advanced) {
        const bool missing = requiredMissing(rows);
        const bool ready = anyReady(rows);
        button.enabled = idle && !missing && ready;
        if (button.tooltip.isEmpty())
            button.tooltip = missing ? QStringLiteral("Cannot update \u2014 a required device is disconnected")
                           : !ready  ? QStringLiteral("All devices are up to date")
                                     : QStringLiteral("Start update");
    } else {
        button.enabled = idle && !state.selected.isEmpty();
        if (button.tooltip.isEmpty())
            button.tooltip = state.selected.isEmpty() ? QStringLiteral("Select at least one device")
                                                      : QStringLiteral("Start advanced update");
    }
    return button;
}

DeviceRows rowsToUpdate(const DeviceRows &rows, bool advanced, const QSet<registry::HalvorineProjectIds> &selected)
{
    DeviceRows chosen;
    for (const DeviceRow &row : rows)
        if (advanced ? selected.contains(row.deviceId) : row.status == DeviceStatus::readyForUpdate)
            chosen.append(row);
    return chosen;
}

QSet<registry::HalvorineProjectIds> readyIds(const DeviceRows &rows)
{
    QSet<registry::HalvorineProjectIds> ids;
    for (const DeviceRow &row : rows)
        if (row.status == DeviceStatus::readyForUpdate)
            ids.insert(row.deviceId);
    return ids;
}

QString releaseNotesMarkdown(const QString &notes)
{
    return notes.trimmed().isEmpty() ? QStringLiteral("_No release notes provided._") : notes;
}

} // namespace hv::ui::productPage
