import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Rows of releases in the selector's panel: check mark for the current choice, name, chip.
ColumnLayout {
    id: list
    property var rows: []
    property string emptyText
    signal chosen(int index)
    spacing: 0

    Label {
        visible: list.rows.length === 0
        text: list.emptyText
        color: theme.colors.onSurfaceVariant
        Layout.alignment: Qt.AlignHCenter
        Layout.margins: 12
    }
    Repeater {
        model: list.rows
        ItemDelegate {
            Layout.fillWidth: true
            text: modelData.name
            Accessible.name: modelData.name
            onClicked: list.chosen(index)
            contentItem: RowLayout {
                spacing: 8
                Label {
                    text: modelData.checked ? "\ue5ca" : ""
                    font.family: iconFontFamily
                    font.pixelSize: 20
                    color: theme.colors.primary
                    Layout.preferredWidth: 20
                    Accessible.ignored: true
                }
                Label { text: modelData.name; Layout.fillWidth: true; elide: Text.ElideRight; Accessible.ignored: true }
                Chip { visible: modelData.chip !== ""; text: modelData.chip }
            }
        }
    }
}
