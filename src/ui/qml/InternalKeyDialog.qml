import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The hidden password dialog; its field starts empty.
DialogFrame {
    id: dialog
    property var model
    title: "Enter Password"
    dismissable: true
    width: 360

    ColumnLayout {
        width: parent.width
        spacing: 16
        Label { text: "Enter Password"; font.pixelSize: 20; font.weight: Font.DemiBold }
        TextField {
            id: field
            Layout.fillWidth: true
            echoMode: TextInput.Password
            passwordCharacter: "•"
            placeholderText: "empty"
            focus: true
            Accessible.name: "Password"
            onAccepted: dialog.model.submit(text)
        }
        FilledButton {
            Layout.fillWidth: true
            text: "Submit and Restart"
            enabled: !dialog.model.restarting
            onClicked: dialog.model.submit(field.text)
        }
    }
}
