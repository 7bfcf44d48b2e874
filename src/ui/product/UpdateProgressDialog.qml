import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// The update progress dialog: download, one row per module, the flashing module's panel,
// prompts, the summary and the buttons. Modal; a click outside does not close it.
DialogFrame {
    id: dialog
    property UpdateProgressDialogModel model
    title: model.title
    width: Math.min(560, parent.width - 48)
    padding: 0
    background: Rectangle { radius: 16; color: Theme.colors.surfaceContainerHigh }

    function tint(name) { return Theme.colors[Theme.statusRoles(name).tint] }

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
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.colors.outlineVariant }

        // Body.
        ColumnLayout {
            visible: dialog.model.body === UpdateProgressDialogModel.Downloading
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
            visible: dialog.model.body === UpdateProgressDialogModel.Explanation
            Layout.fillWidth: true
            Layout.margins: 24
            text: dialog.model.explanation
            wrapMode: Text.Wrap
        }
        ListView {
            id: modules
            objectName: "updateModules"
            visible: dialog.model.body === UpdateProgressDialogModel.Modules
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 360)
            Layout.topMargin: 8
            clip: true
            model: dialog.model.modules
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            delegate: RowLayout {
                id: moduleRow
                required property var modelData
                // Clear of the scroll bar on the right.
                width: modules.width - 48
                x: 24
                height: 40
                spacing: 12
                Label {
                    text: moduleRow.modelData.glyph
                    font.family: Fonts.icons
                    font.pixelSize: 20
                    color: dialog.tint(moduleRow.modelData.colour)
                    Accessible.ignored: true
                }
                Label {
                    Layout.fillWidth: true
                    text: moduleRow.modelData.name
                    font.weight: moduleRow.modelData.current ? Font.DemiBold : Font.Medium
                    elide: Text.ElideRight
                }
                Label {
                    text: moduleRow.modelData.stage
                    color: dialog.tint(moduleRow.modelData.colour)
                    Accessible.description: moduleRow.modelData.name
                }
            }
        }

        // Status panel.
        Label {
            visible: dialog.model.panel === UpdateProgressDialogModel.Summary
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 12
            text: dialog.model.summaryText
            color: dialog.model.summaryFailed ? Theme.colors.statusRed : Theme.colors.statusGreen
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }
        // Each failed module with its cause.
        Label {
            objectName: "failureCauses"
            visible: dialog.model.panel === UpdateProgressDialogModel.Summary && text !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 24
            text: dialog.model.failureText
            color: Theme.colors.statusRed
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            visible: dialog.model.panel === UpdateProgressDialogModel.Action
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 12
            spacing: 8
            RowLayout {
                Label { text: "\ue002"; font.family: Fonts.icons; font.pixelSize: 20; color: Theme.colors.statusOrange; Accessible.ignored: true }
                Label { text: "Action Required"; color: Theme.colors.statusOrange; font.weight: Font.DemiBold }
            }
            Label { Layout.fillWidth: true; text: dialog.model.actionText; wrapMode: Text.Wrap }
            FilledButton { text: "Continue"; onClicked: dialog.model.continueAction() }
        }
        ColumnLayout {
            visible: dialog.model.panel === UpdateProgressDialogModel.Progress
            Layout.fillWidth: true
            Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.topMargin: 12
            spacing: 6
            Label { text: dialog.model.progressHeading; font.weight: Font.DemiBold }
            RowLayout {
                Label { objectName: "flashStage"; text: dialog.model.stageText; Layout.fillWidth: true; color: Theme.colors.onSurfaceVariant }
                Label { visible: text !== ""; text: dialog.model.elapsedText; color: Theme.colors.onSurfaceVariant }
            }
            LinearProgress {
                Layout.fillWidth: true
                from: 0; to: 1
                value: dialog.model.progressValue
                indeterminate: dialog.model.progressIndeterminate
                Accessible.name: dialog.model.stageText
            }
        }
    }
    actions: [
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
                visible: dialog.model.showRecover
                outlined: true
                text: "Recover"
                glyph: "\ue869"
                onClicked: dialog.model.recover()
            }
            FilledButton {
                visible: dialog.model.showRetry
                outlined: true
                text: "Retry failed modules"
                glyph: "\ue5d5"
                onClicked: dialog.model.retryFailed()
            }
            FilledButton {
                visible: dialog.model.showDone
                text: "Done"
                // The run has ended: the focus moves from the Abort button, now hidden, to Done.
                onVisibleChanged: if (visible) forceActiveFocus(InputMode.keyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
                onClicked: dialog.model.done()
            }
            TextButton {
                id: abortButton
                visible: dialog.model.showAbort
                enabled: !dialog.model.aborting
                text: dialog.model.aborting ? "safely aborting..." : "Abort Update"
                textColor: Theme.colors.error
                onClicked: dialog.model.abortUpdate()
            }
        }
    ]
    // Opened with the focus on its first control: Abort while the run goes on.
    onOpened: if (abortButton.visible) abortButton.forceActiveFocus(InputMode.keyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
}
