import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// The scanning dialog: checklist, scanning, or no results with troubleshooting advice.
DialogFrame {
    id: dialog
    property ScanningDialogModel model
    title: model.phase === ScanningDialogModel.Checklist ? "Before scanning" : model.phase === ScanningDialogModel.Scanning ? "Scanning…" : "No devices found"

    ColumnLayout {
        id: checklist
        visible: dialog.model.phase === ScanningDialogModel.Checklist
        width: parent.width
        spacing: 12
        focus: visible
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                dialog.model.enterPressed()
                event.accepted = true
            }
        }
        RowLayout {
            Label { text: "Before scanning"; font.pixelSize: 20; font.weight: Font.DemiBold; Layout.fillWidth: true }
            IconButton { glyph: "\ue5cd"; tooltip: "Close"; onClicked: dialog.model.close() }
        }
        Label { text: "Make sure your device is ready:"; color: Theme.colors.onSurfaceVariant }
        Repeater {
            model: dialog.model.checklist
            RowLayout {
                id: checkItem
                required property string modelData
                spacing: 10
                Label { text: "\ue5ca"; font.family: Fonts.icons; font.pixelSize: 18; color: Theme.colors.primary; Accessible.ignored: true }
                Label { text: checkItem.modelData; Layout.fillWidth: true; wrapMode: Text.Wrap }
            }
        }
    }

    ColumnLayout {
        visible: dialog.model.phase === ScanningDialogModel.Scanning
        width: parent.width
        spacing: 16
        Label { Layout.alignment: Qt.AlignHCenter; text: "Scanning…"; font.pixelSize: 20; font.weight: Font.DemiBold }
        LinearProgress {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 200
            indeterminate: true
            Accessible.name: "Scanning"
        }
        Label { Layout.alignment: Qt.AlignHCenter; text: "Looking for connected devices"; color: Theme.colors.onSurfaceVariant; font.pixelSize: 14 }
    }

    ColumnLayout {
        visible: dialog.model.phase === ScanningDialogModel.NoResults
        width: parent.width
        spacing: 10
        RowLayout {
            Label { text: "No devices found"; font.pixelSize: 20; font.weight: Font.DemiBold; Layout.fillWidth: true }
            IconButton { glyph: "\ue5cd"; tooltip: "Close"; onClicked: dialog.model.close() }
        }
        Label {
            visible: dialog.model.errorText !== ""
            Layout.fillWidth: true
            text: dialog.model.errorText
            color: Theme.colors.error
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        // A controller left in its bootloader (no firmware): named, with "Recover" beside it.
        Repeater {
            model: dialog.model.bootloaderPorts
            RowLayout {
                id: bootloader
                required property int index
                required property string modelData
                Layout.fillWidth: true
                spacing: 10
                Label {
                    text: "\ue002"
                    font.family: Fonts.icons; font.pixelSize: 18; color: Theme.colors.error
                    Accessible.ignored: true
                    Layout.alignment: Qt.AlignTop
                }
                Label {
                    text: dialog.model.bootloaderTexts[bootloader.index]
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.weight: Font.Medium
                }
                FilledButton {
                    text: "Recover"
                    glyph: "\ue869"
                    onClicked: dialog.model.recover(bootloader.modelData)
                }
            }
        }
        Label { text: "Troubleshooting:"; font.weight: Font.DemiBold; Layout.topMargin: 4 }
        Repeater {
            model: dialog.model.troubleshooting
            RowLayout {
                id: advice
                required property int index
                required property string modelData
                spacing: 10
                Label {
                    text: ["\ue63c", "\ue1e0", "\ue8ac", "\ue1e0", "\ue5d5"][advice.index]
                    font.family: Fonts.icons; font.pixelSize: 18; color: Theme.colors.onSurfaceVariant
                    Accessible.ignored: true
                    Layout.alignment: Qt.AlignTop
                }
                Label { text: advice.modelData; Layout.fillWidth: true; wrapMode: Text.Wrap }
            }
        }
    }
    actions: [
        RowLayout {
            visible: dialog.model.phase !== ScanningDialogModel.Scanning
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            FilledButton {
                visible: dialog.model.phase === ScanningDialogModel.Checklist
                text: "Start Scan"
                onClicked: dialog.model.startScan()
            }
            FilledButton {
                visible: dialog.model.phase === ScanningDialogModel.NoResults
                text: "Scan Again"
                glyph: "\ue5d5"
                onClicked: dialog.model.startScan()
            }
        }
    ]
}
