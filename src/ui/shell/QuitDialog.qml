import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// Asked when the window is closed while an update runs, and shown while the application waits
// to quit safely. Every rule is in the QuitGuard.
DialogFrame {
    id: dialog
    required property QuitGuard guard
    readonly property bool asking: dialog.guard.phase === QuitGuard.Asking
    title: dialog.guard.heading
    z: 10

    ColumnLayout {
        width: parent.width
        spacing: 14
        RowLayout {
            spacing: 10
            Label {
                text: dialog.guard.unsafeNow ? "\ue002" : "\ue8ac"
                font.family: Fonts.icons
                font.pixelSize: 24
                color: dialog.guard.unsafeNow ? Theme.colors.statusOrange : Theme.colors.primary
                Accessible.ignored: true
            }
            Label { text: dialog.guard.heading; font.pixelSize: 20; font.weight: Font.DemiBold; Layout.fillWidth: true; wrapMode: Text.Wrap }
        }
        Label {
            objectName: "quitText"
            Layout.fillWidth: true
            text: dialog.guard.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        LinearProgress {
            visible: !dialog.asking
            Layout.fillWidth: true
            indeterminate: true
            Accessible.name: dialog.guard.heading
        }
    }
    // The safe choice has the keyboard focus.
    onOpened: keep.forceActiveFocus(Qt.TabFocusReason)
    actions: [
        RowLayout {
            visible: dialog.asking
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true; implicitHeight: 44 }
            TextButton {
                id: keep
                text: "Keep Updating"
                onClicked: dialog.guard.dismiss()
            }
            FilledButton {
                text: dialog.guard.confirmText
                onClicked: dialog.guard.confirm()
            }
        }
    ]
}
