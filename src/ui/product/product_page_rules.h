#pragma once

#include "registry/project_ids.h"
#include "updator/device_row.h"

#include <QList>
#include <QSet>
#include <QString>

namespace hv::ui {

// The product page's rules as pure functions of its state: status chips, groups, the update
// button.
namespace productPage {

// A status chip: its text, colour name ("grey", "red", "blue", "green", "orange") and tooltip.
struct StatusChip {
    QString label;
    QString colour;
    QString tooltip;
    // The versions shown in the row beside the chip, without hovering: "1.0.0 → 1.2.0" for a
    // module to update, the one version where there is one to tell, empty where none is known.
    QString versions = {};
    bool operator==(const StatusChip &) const = default;
};
StatusChip statusChip(const updator::DeviceRow &row);

// Rows grouped by status under their headings, non-empty groups only, in the page's order.
struct RowGroup {
    QString title;
    updator::DeviceRows rows;
};
QList<RowGroup> groupRows(const updator::DeviceRows &rows);

struct PageState {
    bool connecting = false;
    bool updating = false;
    bool releaseSelected = false;
    bool advanced = false;
    QSet<registry::HalvorineProjectIds> selected;
    bool disconnected = false; // the product went away during a run
};

// The update button: main part enabled, label, tooltip, and the label of its menu item.
struct UpdateButton {
    bool enabled = false;
    QString label;
    QString tooltip;
    QString menuItem;
    bool operator==(const UpdateButton &) const = default;
};
UpdateButton updateButton(const updator::DeviceRows &rows, const PageState &state);

// The project ids ticked when advanced mode is switched on: every ready row.
QSet<registry::HalvorineProjectIds> readyIds(const updator::DeviceRows &rows);

// Notes as the notes dialog renders them (Markdown); blank notes get a line saying so.
QString releaseNotesMarkdown(const QString &notes);

} // namespace productPage

} // namespace hv::ui
