import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// One detected product: its picture (a placeholder when it cannot be loaded), its name and "Connect".
Pane {
    id: card
    property string name
    property url imageSource
    signal connect()
    property alias connectButton: connectButton

    width: 200
    height: 260
    padding: 12
    background: RaisedSurface { elevation: 3; radius: 12; color: Theme.colors.surfaceContainerLow }
    Accessible.role: Accessible.Grouping
    Accessible.name: name

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        Item {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 120
            Layout.preferredHeight: 140
            // A light backdrop keeps the dark product pictures readable in both themes; in the
            // dark theme it is a muted grey that does not glare.
            Rectangle { anchors.fill: parent; radius: 12; color: Qt.tint("#e8edf3", Qt.rgba(0.45, 0.49, 0.54, 0.55 * Theme.darkness)) }
            Image {
                id: picture
                anchors { fill: parent; margins: 6 }
                source: card.imageSource
                fillMode: Image.PreserveAspectFit
                asynchronous: false
                visible: status === Image.Ready
                Accessible.role: Accessible.Graphic
                Accessible.name: card.name
            }
            Label {
                anchors.centerIn: parent
                visible: picture.status !== Image.Ready
                text: "\ue3f4"
                font.family: Fonts.icons
                font.pixelSize: 64
                color: Theme.colors.outline
                Accessible.role: Accessible.Graphic
                Accessible.name: "No picture"
            }
        }
        Label {
            Layout.fillWidth: true
            text: card.name
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Item { Layout.fillHeight: true }
        FilledButton {
            id: connectButton
            Layout.fillWidth: true
            text: "Connect"
            Accessible.description: card.name
            onClicked: card.connect()
        }
    }
}
