import QtQuick
import Halvorine.Ui

// The background of a flat control (icon, text, tab, row, menu item): the hover, focus and
// press tints of the current Material design with the focus ring. Drawn as plain rectangles:
// the style's ripple is placed at the window's corner by the software renderer that the tool
// uses on machines without a GPU.
Rectangle {
    id: layer
    property Item control: parent
    property color tint: Theme.colors.onSurface
    property bool ring: true
    // The ring inside the control's edges (see FocusRing.inside).
    property bool ringInside: false
    readonly property bool focused: control && control.visualFocus === true
    readonly property real strength: !control || !control.enabled ? 0
                                     : control.down || control.pressed ? 0.12
                                     : focused ? 0.10
                                     : control.hovered ? 0.08 : 0
    implicitWidth: 40
    implicitHeight: 40
    color: Qt.rgba(tint.r, tint.g, tint.b, strength)
    FocusRing { shown: layer.ring && layer.focused; controlRadius: layer.radius; inside: layer.ringInside }
}
