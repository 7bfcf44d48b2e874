import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// Blocks the interface while a newer version of the tool is published.
DialogFrame {
    id: dialog
    property UpdateRequiredDialogModel model
    title: "Update Required"
    dismissable: false

    ColumnLayout {
        width: parent.width
        spacing: 14
        Label { text: "Update Required"; font.pixelSize: 22; font.bold: true; Layout.alignment: Qt.AlignHCenter }
        Label {
            Layout.fillWidth: true
            text: "A new version of the Halvorine Update Tool is available and is required to continue."
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: versions.implicitHeight + 24
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: Theme.colors.outlineVariant
            // Two equal columns either side of the arrow, each value centred under its caption.
            RowLayout {
                id: versions
                anchors { fill: parent; margins: 12 }
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    spacing: 2
                    Label { text: "Current"; color: Theme.colors.onSurfaceVariant; Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter }
                    Label { text: dialog.model.currentVersion; font.weight: Font.DemiBold; Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter }
                }
                Label {
                    text: "\ue5c8"; font.family: Fonts.icons; font.pixelSize: 24
                    color: Theme.colors.onSurfaceVariant
                    Accessible.ignored: true
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    spacing: 2
                    Label { text: "Available"; color: Theme.colors.onSurfaceVariant; Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter }
                    Label {
                        text: dialog.model.availableVersion; font.weight: Font.DemiBold
                        color: Theme.colors.success
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
            }
        }
        Label { visible: dialog.model.releaseNotes !== ""; text: "What's new:"; font.weight: Font.DemiBold }
        Label {
            visible: dialog.model.releaseNotes !== ""
            Layout.fillWidth: true
            text: dialog.model.releaseNotes
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
        }
        Rectangle {
            visible: dialog.model.errorText !== ""
            Layout.fillWidth: true
            implicitHeight: errorLabel.implicitHeight + 20
            radius: 8
            color: Theme.colors.errorContainer
            border.width: 1
            border.color: Theme.colors.error
            Label {
                id: errorLabel
                anchors { fill: parent; margins: 10 }
                text: dialog.model.errorText
                color: Theme.colors.onErrorContainer
                wrapMode: Text.Wrap
            }
        }
    }
    // The buttons stay in view however long the notes are; the notes scroll.
    actions: [
        FilledButton {
            Layout.fillWidth: true
            text: "Download Latest Installer"
            glyph: "\ue2c4"
            onClicked: dialog.model.downloadInstaller()
        },
        FilledButton {
            Layout.fillWidth: true
            text: "Close Application"
            outlined: true
            onClicked: dialog.model.closeApplication()
        },
        ColumnLayout {
            visible: dialog.model.dismissable
            Layout.fillWidth: true
            MenuSeparator { Layout.fillWidth: true }
            Label { text: "Dev Actions"; font.weight: Font.DemiBold }
            TextButton {
                Layout.alignment: Qt.AlignRight
                text: "Dismiss Dialog"
                font.pixelSize: 12
                textColor: Theme.colors.warning
                onClicked: dialog.model.dismiss()
            }
        }
    ]
}
