import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The manual update dialog: Local and Server tabs, the port and recovery choices, the progress
// area and the buttons. Every rule is in the ManualUpdateDialogModel.
DialogFrame {
    id: dialog
    required property var model
    title: "Manual Update"
    width: 520
    readonly property color outcomeColor: dialog.model.result === "failure" ? theme.colors.error
                                          : dialog.model.result === "success" ? "#2e7d32" : theme.colors.primary

    ColumnLayout {
        width: parent.width
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Label { text: "Manual Update"; font.pixelSize: 20; font.weight: Font.DemiBold; Layout.fillWidth: true }
            IconButton { glyph: "\ue5cd"; tooltip: "Close"; onClicked: dialog.model.requestClose() }
        }
        TabBar {
            id: tabs
            Layout.fillWidth: true
            currentIndex: dialog.model.tab
            enabled: !dialog.model.busy
            background: null
            TabButton { text: "Local"; font.capitalization: Font.MixedCase; Accessible.name: text; onClicked: dialog.model.tab = 0 }
            TabButton { text: "Server"; font.capitalization: Font.MixedCase; Accessible.name: text; onClicked: dialog.model.tab = 1 }
        }
        ManualUpdateLocalPage {
            visible: dialog.model.tab === 0
            Layout.fillWidth: true
            model: dialog.model
        }
        ManualUpdateServerPage {
            visible: dialog.model.tab === 1
            Layout.fillWidth: true
            model: dialog.model
        }
        PortSelector {
            Layout.fillWidth: true
            label: "Port"
            names: dialog.model.portNames
            currentIndex: dialog.model.portIndex
            hint: dialog.model.portHint
            comboEnabled: dialog.model.portEnabled
            refreshEnabled: !dialog.model.busy
            onChosen: (index) => dialog.model.selectPort(index)
            onRefresh: dialog.model.refreshPorts()
        }
        RecoverySection {
            visible: dialog.model.recoveryVisible
            Layout.fillWidth: true
            model: dialog.model
        }
        Label {
            Layout.fillWidth: true
            text: "Ensure the product is powered on and connected via USB"
            font.pixelSize: 12
            color: theme.colors.onSurfaceVariant
            wrapMode: Text.Wrap
        }

        // The progress area.
        ColumnLayout {
            visible: dialog.model.progressVisible
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "manualUpdateStatus"
                    Layout.fillWidth: true
                    text: dialog.model.statusText
                    color: dialog.model.result === "" ? theme.colors.onSurface : dialog.outcomeColor
                    wrapMode: Text.Wrap
                }
                Label {
                    visible: dialog.model.busy && text !== ""
                    text: dialog.model.elapsedText
                    color: theme.colors.onSurfaceVariant
                    font.pixelSize: 12
                }
            }
            ProgressBar {
                Layout.fillWidth: true
                indeterminate: dialog.model.indeterminate
                value: dialog.model.progress
                Material.accent: dialog.outcomeColor
                Accessible.name: "Progress"
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            Item { Layout.fillWidth: true }
            FilledButton {
                visible: dialog.model.downloadLogVisible
                outlined: true
                text: "Download Log"
                onClicked: dialog.model.downloadLog()
            }
            FilledButton {
                visible: dialog.model.busy
                outlined: true
                text: "Abort"
                enabled: !dialog.model.closing
                onClicked: dialog.model.abort()
            }
            FilledButton {
                text: "Update"
                enabled: dialog.model.updateEnabled
                onClicked: dialog.model.update()
            }
        }
    }
}
