import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A module's status: a rounded chip in the status colour with its tooltip above it on hover.
Rectangle {
    id: chip
    property string text
    property string colourName
    property string tooltip
    readonly property color tint: colourName === "red" ? Material.color(Material.Red)
                                : colourName === "blue" ? Material.color(Material.Blue)
                                : colourName === "green" ? Material.color(Material.Green)
                                : colourName === "orange" ? Material.color(Material.Orange)
                                : colourName === "primary" ? theme.colors.primary
                                : Material.color(Material.Grey)
    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 8
    radius: 12
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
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
        color: chip.tint
        Accessible.ignored: true
    }
    HoverHandler { id: hover }
    ToolTip {
        visible: hover.hovered && chip.tooltip !== ""
        text: chip.tooltip
        y: -height - 4
        delay: 300
    }
}
