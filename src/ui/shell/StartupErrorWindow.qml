import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// Shown instead of the interface when start-up cannot go on; closing it ends the application.
ApplicationWindow {
    id: errorWindow
    title: "Halvorine Update Tool"
    width: 560
    height: 340
    visible: true

    required property string heading
    required property string detail

    ColumnLayout {
        anchors { fill: parent; margins: 24 }
        spacing: 12
        Label { text: errorWindow.heading; font.pixelSize: 18; font.bold: true; Layout.fillWidth: true; wrapMode: Text.Wrap }
        Label {
            objectName: "errorDetail"
            text: errorWindow.detail
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Item { Layout.fillHeight: true }
        Button {
            id: closeButton
            text: "Close"
            font.capitalization: Font.MixedCase
            Layout.alignment: Qt.AlignRight
            onClicked: Qt.quit()
            // The style's raised button is a shader shadow, which the software renderer leaves out.
            background: RaisedSurface {
                implicitWidth: 64
                implicitHeight: 36
                color: closeButton.down ? Qt.darker(closeButton.Material.buttonColor, 1.1) : closeButton.Material.buttonColor
            }
        }
    }
}
