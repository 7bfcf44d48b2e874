import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvorine.Ui

// A module's status: a rounded chip in the status colour with its tooltip above it on hover.
Rectangle {
    id: chip
    property string text
    property string colourName
    property string tooltip
    readonly property var roles: Theme.statusRoles(colourName)
    // Text and fill from the theme's status roles, which read at 4.5:1 or better in both schemes.
    readonly property color tint: Theme.colors[roles.tint]
    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 8
    radius: 12
    color: Theme.colors[roles.fill]
    border.width: 1
    border.color: tint
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.description: tooltip

    Label {
        id: label
        anchors.centerIn: parent
        text: chip.text
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Theme.colors[chip.roles.label]
        Accessible.ignored: true
    }
    HoverHandler { id: hover }
    Tip {
        visible: hover.hovered && chip.tooltip !== ""
        text: chip.tooltip
        y: -height - 4
        delay: 300
    }
}
