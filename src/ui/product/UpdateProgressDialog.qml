import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The update progress dialog: download, one row per module, the flashing module's panel,
// prompts, the summary and the buttons. Modal; a click outside does not close it.
DialogFrame {
    id: dialog
    property var model
    title: model.title
    width: Math.min(560, parent.width - 48)
    padding: 0
    background: Rectangle { radius: 16; color: theme.colors.surfaceContainerHigh }

    function tint(name) {
        return name === "red" ? theme.colors.statusRed
             : name === "green" ? theme.colors.statusGreen
             : name === "orange" ? theme.colors.statusOrange
             : name === "primary" ? theme.colors.primary
             : theme.colors.statusGrey
    }

    ColumnLayout {
        width: parent.width
        spacing: 0

        Label {
            Layout.fillWidth: true
            Layout.margins: 24
            Layout.bottomMargin: 16
            text: dialog.model.title
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: theme.colors.outlineVariant }

        // Body.
        ColumnLayout {
            visible: dialog.model.body === "downloading"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 360
            Layout.margins: 32
            spacing: 14
            Label { Layout.alignment: Qt.AlignHCenter; text: dialog.model.downloadText }
            LinearProgress {
                Layout.fillWidth: true
                Layout.preferredWidth: 360
                indeterminate: true
                Accessible.name: dialog.model.downloadText
            }
        }
        Label {
            visible: dialog.model.body === "explanation"
            Layout.fillWidth: true
            Layout.margins: 24
            text: dialog.model.explanation
            wrapMode: Text.Wrap
        }
        ListView {
            id: modules
            objectName: "updateModules"
            visible: dialog.model.body === "modules"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 360)
            Layout.topMargin: 8
            clip: true
            model: dialog.model.modules
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            delegate: RowLayout {
                // Clear of the scroll bar on the right.
                width: modules.width - 48
                x: 24
                height: 40
                spacing: 12
                Label {
                    text: modelData.glyph
                    font.family: iconFontFamily
                    font.pixelSize: 20
                    color: dialog.tint(modelData.colour)
                    Accessible.ignored: true
                }
                Label {
                    Layout.fillWidth: true
                    text: modelData.name
                    font.weight: modelData.current ? Font.DemiBold : Font.Medium
                    elide: Text.ElideRight
                }
                Label {
                    text: modelData.stage
                    color: dialog.tint(modelData.colour)
                    Accessible.description: modelData.name
                }
            }
        }

        // Status panel.
        Label {
            visible: dialog.model.panel === "summary"
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 12
            text: dialog.model.summaryText
            color: dialog.model.summaryFailed ? theme.colors.statusRed : theme.colors.statusGreen
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            visible: dialog.model.panel === "action"
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 12
            spacing: 8
            RowLayout {
                Label { text: "\ue002"; font.family: iconFontFamily; font.pixelSize: 20; color: theme.colors.statusOrange; Accessible.ignored: true }
                Label { text: "Action Required"; color: theme.colors.statusOrange; font.weight: Font.DemiBold }
            }
            Label { Layout.fillWidth: true; text: dialog.model.actionText; wrapMode: Text.Wrap }
            FilledButton { text: "Continue"; onClicked: dialog.model.continueAction() }
        }
        ColumnLayout {
            visible: dialog.model.panel === "progress"
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 12
            spacing: 6
            Label { text: dialog.model.progressHeading; font.weight: Font.DemiBold }
            RowLayout {
                Label { objectName: "flashStage"; text: dialog.model.stageText; Layout.fillWidth: true; color: theme.colors.onSurfaceVariant }
                Label { visible: text !== ""; text: dialog.model.elapsedText; color: theme.colors.onSurfaceVariant }
            }
            LinearProgress {
                Layout.fillWidth: true
                from: 0; to: 1
                value: dialog.model.progressValue
                indeterminate: dialog.model.progressIndeterminate
                Accessible.name: dialog.model.stageText
            }
        }

        // Buttons.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.leftMargin: 24
            spacing: 8
            Item { Layout.fillWidth: true; implicitHeight: 44 }
            TextButton {
                visible: dialog.model.showDownloadLog
                text: "Download Log"
                onClicked: dialog.model.downloadLog()
            }
            FilledButton {
                visible: dialog.model.showDone
                text: "Done"
                onClicked: dialog.model.done()
            }
            TextButton {
                visible: dialog.model.showAbort
                enabled: !dialog.model.aborting
                text: dialog.model.aborting ? "safely aborting..." : "Abort Update"
                textColor: theme.colors.error
                onClicked: dialog.model.abortUpdate()
            }
        }
    }
}
