import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine.Ui

// Rows of releases in the selector's panel: check mark for the current choice, name, chip.
// Up/Down move between rows (Up on the first leaves the list: `leftTop`), Enter or Space
// chooses the focused row.
ColumnLayout {
    id: list
    property var rows: []
    property string emptyText
    signal chosen(int index)
    signal leftTop()
    spacing: 0

    // Focuses row `index` (-1: the checked row, else the first); false when there is no row.
    function focusRow(index, reason) {
        if (index < 0) {
            index = 0
            for (let i = 0; i < rows.length; ++i)
                if (rows[i].checked)
                    index = i
        }
        const row = repeater.itemAt(index)
        if (!row)
            return false
        row.forceActiveFocus(reason)
        return true
    }

    Label {
        visible: list.rows.length === 0
        text: list.emptyText
        color: Theme.colors.onSurfaceVariant
        Layout.alignment: Qt.AlignHCenter
        Layout.margins: 12
    }
    Repeater {
        id: repeater
        model: list.rows
        ItemDelegate {
            id: row
            required property int index
            required property var modelData
            Layout.fillWidth: true
            text: row.modelData.name
            Accessible.name: row.modelData.name
            onClicked: list.chosen(row.index)
            Keys.onReturnPressed: list.chosen(row.index)
            Keys.onEnterPressed: list.chosen(row.index)
            Keys.onUpPressed: row.index > 0 ? list.focusRow(row.index - 1, Qt.TabFocusReason) : list.leftTop()
            Keys.onDownPressed: list.focusRow(Math.min(row.index + 1, list.rows.length - 1), Qt.TabFocusReason)
            background: StateLayer { control: row; radius: 8; ringInside: true }
            contentItem: RowLayout {
                spacing: 8
                Label {
                    text: row.modelData.checked ? "\ue5ca" : ""
                    font.family: Fonts.icons
                    font.pixelSize: 20
                    color: Theme.colors.primary
                    Layout.preferredWidth: 20
                    Accessible.ignored: true
                }
                Label { text: row.modelData.name; Layout.fillWidth: true; elide: Text.ElideRight; Accessible.ignored: true }
                Chip { visible: row.modelData.chip !== ""; text: row.modelData.chip }
            }
        }
    }
}
