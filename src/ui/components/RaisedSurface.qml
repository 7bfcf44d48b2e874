import QtQuick
import Halvorine.Ui

// A raised surface (a card, a banner) with its shadow drawn as plain rounded rectangles: the
// style's own shadow is a shader effect, and the software renderer used on machines without a
// GPU draws neither it nor the surface under it.
Item {
    id: surface
    property color color
    property real radius: 2
    property int elevation: 2

    Repeater {
        model: 3
        Rectangle {
            required property int index
            readonly property real spread: (index + 1) * Math.max(1, surface.elevation / 3)
            x: -spread
            y: -spread + surface.elevation / 2
            width: surface.width + 2 * spread
            height: surface.height + 2 * spread
            radius: surface.radius + spread
            color: Qt.rgba(0, 0, 0, 0.07 / (index + 1))
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: surface.radius
        color: surface.color
    }
}
