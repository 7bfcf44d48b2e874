import QtQuick
import Halvorine.Ui

// The focus indicator of the current Material design: a 3 px ring in the scheme's secondary
// colour, 2 px outside the control, shown while the control has focus from the keyboard. Plain
// rectangles, so every renderer (the software one included) draws it where the control is.
Rectangle {
    property bool shown: false
    property real controlRadius: 4
    // Drawn just inside the control instead: for rows that fill a clipped list edge to edge,
    // where a ring outside would be cut off.
    property bool inside: false
    readonly property real offset: inside ? -1 : 5
    anchors.fill: parent
    anchors.margins: -offset
    radius: Math.max(0, controlRadius + offset)
    color: "transparent"
    border.width: 3
    border.color: Theme.colors.secondary
    visible: shown
    z: 100
}
