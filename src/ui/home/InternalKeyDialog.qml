import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine.Ui

// The hidden password dialog; its field starts empty.
DialogFrame {
    id: dialog
    property InternalKeyDialogModel model
    title: "Enter Password"
    dismissable: true
    width: 360

    ColumnLayout {
        width: parent.width
        spacing: 16
        Label { text: "Enter Password"; font.pixelSize: 20; font.weight: Font.DemiBold }
        // A plain TextInput, not a Controls TextField: in Qt 6.4 a TextField in password mode
        // flags its accessible as a password edit, and a flagged accessible reports an empty
        // name, so a screen reader would announce an unnamed field. TextInput keeps the
        // password role and its name.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 48
            radius: 4
            color: "transparent"
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? Theme.colors.primary : Theme.colors.outline
            TextInput {
                id: field
                anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
                verticalAlignment: TextInput.AlignVCenter
                echoMode: TextInput.Password
                passwordCharacter: "•"
                font.pixelSize: 16
                color: Theme.colors.onSurface
                selectionColor: Theme.colors.primary
                selectedTextColor: Theme.colors.onPrimary
                clip: true
                focus: true
                activeFocusOnTab: true
                Accessible.role: Accessible.EditableText
                Accessible.name: "Password"
                Accessible.description: "empty"
                onAccepted: dialog.model.submit(text)
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: field.text.length === 0 && !field.inputMethodComposing
                    text: "empty"
                    font: field.font
                    color: Theme.colors.onSurfaceVariant
                    Accessible.ignored: true
                }
            }
        }
    }
    actions: [
        FilledButton {
            Layout.fillWidth: true
            text: "Submit and Restart"
            enabled: !dialog.model.restarting
            onClicked: dialog.model.submit(field.text)
        }
    ]
}
