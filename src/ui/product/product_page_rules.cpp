/*
 * Turns device rows and the page's state into what the product page displays. Each function works
 * from its arguments alone and keeps nothing between calls, so a changed row or flag takes effect
 * only when the function is called again. Labels and the checks over all rows come from the
 * updator helpers, while colours, tooltips and the order in which reasons are told are decided
 * here.
 */
#include "ui/product/product_page_rules.h"

#include "updator/update_selection.h"

namespace hv::ui::productPage {

using updator::DeviceRow;
using updator::DeviceRows;
using updator::DeviceStatus;

namespace {
// Only an absent value becomes a dash; a present but empty string is returned as it is.
QString orDash(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("-");
}
} // namespace

StatusChip statusChip(const DeviceRow &row)
{
    // Both versions go into one arg() call, so a "%2" inside the first is not taken for a
    // placeholder.
    const QString versions = QStringLiteral("Current: %1\nAvailable: %2").arg(orDash(row.currentVersion), orDash(row.availableVersion));
    const QString label = updator::deviceStatusLabel(row.status, row.required);
    // Unlike the tooltip, this stays empty instead of showing a dash for an unknown version.
    const QString available = row.availableVersion ? QStringLiteral("Available %1").arg(*row.availableVersion) : QString();
    switch (row.status) {
    case DeviceStatus::disconnected:
        if (row.required)
            return {label, QStringLiteral("red"), QStringLiteral("This device is required for update but is not connected"), available};
        return {label, QStringLiteral("grey"), QStringLiteral("Available: %1").arg(orDash(row.availableVersion)), available};
    case DeviceStatus::readyForUpdate:
        return {label, QStringLiteral("blue"), versions,
                QStringLiteral("%1 \u2192 %2").arg(orDash(row.currentVersion), orDash(row.availableVersion))};
    case DeviceStatus::upToDate: return {label, QStringLiteral("green"), versions, row.currentVersion.value_or(QString())};
    case DeviceStatus::pending:
        return {label, QStringLiteral("orange"),
                QStringLiteral("Current: %1\nWaiting for release selection").arg(orDash(row.currentVersion)),
                row.currentVersion.value_or(QString())};
    }
    // Reached only for a status that no case handles; the chip is then blank.
    return {};
}

QList<RowGroup> groupRows(const DeviceRows &rows)
{
    // A status without an entry here would have its rows left out of the page, so a new status
    // needs one.
    const std::pair<DeviceStatus, const char *> order[] = {{DeviceStatus::readyForUpdate, "Ready for Update"},
                                                           {DeviceStatus::upToDate, "Up to Date"},
                                                           {DeviceStatus::disconnected, "Disconnected"},
                                                           {DeviceStatus::pending, "Pending"}};
    QList<RowGroup> groups;
    // One pass over the rows per status keeps their given order inside a group: ready A,
    // disconnected B, ready C gives {A, C}, then {B}.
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
    // False exactly when one of the four reasons below sets a tooltip, so a tooltip still empty
    // after them means idle. A new condition here needs its own reason there.
    const bool idle = !state.connecting && !state.updating && state.releaseSelected && !state.disconnected;
    if (state.disconnected)
        button.tooltip = QStringLiteral("The product is disconnected; connect it again and scan for devices");
    else if (state.updating)
        button.tooltip = QStringLiteral("Update in progress\u2026");
    else if (state.connecting)
        button.tooltip = QStringLiteral("Connecting to device\u2026");
    else if (!state.releaseSelected)
        button.tooltip = QStringLiteral("Select a release first");
    // A missing required device blocks the ordinary update even when other devices are ready, and
    // is told before "up to date".
    if (!state.advanced) {
        const bool missing = updator::requiredDisconnected(rows).has_value();
        const bool ready = updator::anyReady(rows);
        button.enabled = idle && !missing && ready;
        if (button.tooltip.isEmpty())
            button.tooltip = missing ? updator::requiredDisconnectedText()
                           : !ready  ? updator::allUpToDateText()
                                     : QStringLiteral("Start update");
    } else {
        // Advanced mode checks neither required devices nor readiness; one selected id is enough.
        button.enabled = idle && !state.selected.isEmpty();
        if (button.tooltip.isEmpty())
            button.tooltip = state.selected.isEmpty() ? QStringLiteral("Select at least one device")
                                                      : QStringLiteral("Start advanced update");
    }
    return button;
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
    // The trimmed copy serves only the test; notes with text keep their outer whitespace.
    return notes.trimmed().isEmpty() ? QStringLiteral("_No release notes provided._") : notes;
}

} // namespace hv::ui::productPage
