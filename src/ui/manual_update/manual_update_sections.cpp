/*
 * Presents the manual update dialog to QML as three sections that hold no state of their own
 * beyond the last values shown. Each getter forwards to the one dialog model the sections share,
 * so a binding gets the dialog's present value, not a stored copy. The dialog's state changes
 * first, then refresh() on a section compares its properties with the previous snapshot and
 * signals once for the whole section. Without that call the view is not told of a change.
 */
#include "ui/manual_update/manual_update_sections.h"

#include "ui/manual_update/manual_update_dialog_model.h"

#include <QMetaProperty>

namespace hv::ui {

// The dialog is kept by reference and has to outlive the section. QObject gets no parent here, so
// the section's owner must see to its lifetime.
ManualUpdateSection::ManualUpdateSection(const ManualUpdateDialogModel &dialog) : m_dialog(dialog) {}

QVariantList ManualUpdateSection::read() const
{
    QVariantList values;
    const QMetaObject *meta = metaObject();
    // metaObject() is virtual, so this finds the derived section's properties, and a new
    // Q_PROPERTY joins the comparison by itself. Starting at QObject's own count skips objectName:
    // with that one property skipped, the local section's ten are read at indexes 1 to 10.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
        values << meta->property(i).read(this);
    return values;
}

void ManualUpdateSection::refresh()
{
    QVariantList values = read();
    // The releaseSelector entry is compared as a pointer, so changes inside the selector model do
    // not count here.
    if (values == m_shown)
        return;
    // Stored before the signal, so that a handler calling refresh() again compares with the new
    // values and does not signal twice.
    m_shown = std::move(values);
    emit changed();
}

QString ManualUpdateLocalSection::dropZoneText() const { return m_dialog.dropZoneText(); }
bool ManualUpdateLocalSection::fileAccepted() const { return m_dialog.fileAccepted(); }
QString ManualUpdateLocalSection::fileError() const { return m_dialog.fileError(); }
QString ManualUpdateLocalSection::detectedText() const { return m_dialog.detectedText(); }
QStringList ManualUpdateLocalSection::targetNames() const { return m_dialog.localTargetNames(); }
int ManualUpdateLocalSection::targetIndex() const { return m_dialog.localTargetIndex(); }
bool ManualUpdateLocalSection::targetEnabled() const { return m_dialog.localTargetEnabled(); }
bool ManualUpdateLocalSection::picking() const { return m_dialog.picking(); }
bool ManualUpdateLocalSection::hover() const { return m_dialog.hover(); }
bool ManualUpdateLocalSection::reading() const { return m_dialog.reading(); }

QStringList ManualUpdateServerSection::productNames() { return ManualUpdateDialogModel::productNames(); }
int ManualUpdateServerSection::productIndex() const { return m_dialog.productIndex(); }
ReleaseSelectorModel *ManualUpdateServerSection::releaseSelector() const { return m_dialog.releaseSelectorModel(); }
QStringList ManualUpdateServerSection::targetNames() const { return m_dialog.serverTargetNames(); }
int ManualUpdateServerSection::targetIndex() const { return m_dialog.serverTargetIndex(); }
bool ManualUpdateServerSection::targetEnabled() const { return m_dialog.serverTargetEnabled(); }
QString ManualUpdateServerSection::firmwareText() const { return m_dialog.firmwareText(); }

QStringList ManualUpdatePortSection::portNames() const { return m_dialog.portNames(); }
int ManualUpdatePortSection::portIndex() const { return m_dialog.portIndex(); }
QString ManualUpdatePortSection::portHint() const { return m_dialog.portHint(); }
bool ManualUpdatePortSection::portEnabled() const { return m_dialog.portEnabled(); }
bool ManualUpdatePortSection::recoveryVisible() const { return m_dialog.recoveryVisible(); }
bool ManualUpdatePortSection::recoveryExpanded() const { return m_dialog.recoveryExpanded(); }
QStringList ManualUpdatePortSection::recoveryModeNames() { return ManualUpdateDialogModel::recoveryModeNames(); }
int ManualUpdatePortSection::recoveryModeIndex() const { return m_dialog.recoveryModeIndex(); }
QString ManualUpdatePortSection::recoveryBadge() const { return m_dialog.recoveryBadge(); }
bool ManualUpdatePortSection::gcuPortVisible() const { return m_dialog.gcuPortVisible(); }
QStringList ManualUpdatePortSection::gcuPortNames() const { return m_dialog.gcuPortNames(); }
int ManualUpdatePortSection::gcuPortIndex() const { return m_dialog.gcuPortIndex(); }
QString ManualUpdatePortSection::gcuPortHint() const { return m_dialog.gcuPortHint(); }

} // namespace hv::ui
