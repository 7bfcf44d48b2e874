import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine.Ui

// A port drop-down with its "Refresh ports" button and hint; `label` names it ("Port", "GCU Port").
ColumnLayout {
    id: selector
    property string label: "Port"
    property var names: []
    property int currentIndex: -1
    property string hint
    property bool comboEnabled: true
    property bool refreshEnabled: true
    signal chosen(int index)
    signal refresh()
    spacing: 4

    Label { text: selector.label; font.pixelSize: 13; font.weight: Font.Medium }
    RowLayout {
        Layout.fillWidth: true
        OutlinedComboBox {
            id: combo
            Layout.fillWidth: true
            model: selector.names
            currentIndex: selector.currentIndex
            enabled: selector.comboEnabled
            displayText: currentIndex < 0 ? "" : currentText
            onActivated: (index) => selector.chosen(index)
            Accessible.name: selector.label
        }
        IconButton {
            glyph: "\ue5d5"
            tooltip: "Refresh ports"
            enabled: selector.refreshEnabled
            opacity: enabled ? 1 : 0.38
            onClicked: selector.refresh()
        }
    }
    Label {
        visible: selector.hint !== ""
        text: selector.hint
        font.pixelSize: 12
        color: Theme.colors.onSurfaceVariant
    }
}
