import QtQuick
import QtQuick.Controls
import Halvorine.Ui

// A small outlined chip ("latest", "patch").
Rectangle {
    id: chip
    property alias text: label.text
    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 4
    radius: 8
    color: "transparent"
    border.width: 1
    border.color: Theme.colors.outline
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Label { id: label; anchors.centerIn: parent; font.pixelSize: 12; color: Theme.colors.onSurfaceVariant; Accessible.ignored: true }
}
