import QtQuick
import QtQuick.Controls
import Halvorine.Ui

// A compact tick box: the box, its tint on hover, focus and press, and the focus ring, drawn as
// plain rectangles (the style's ripple is misplaced by the software renderer). Enter ticks too.
CheckBox {
    id: box
    padding: 0
    spacing: 0
    implicitWidth: 32
    implicitHeight: 32
    Keys.onReturnPressed: box.toggle(), box.toggled()
    Keys.onEnterPressed: box.toggle(), box.toggled()
    indicator: Item {
        implicitWidth: 32
        implicitHeight: 32
        x: box.leftPadding
        y: (box.height - height) / 2
        StateLayer {
            anchors.fill: parent
            control: box
            radius: width / 2
            tint: box.checked ? Theme.colors.primary : Theme.colors.onSurface
        }
        Rectangle {
            anchors.centerIn: parent
            width: 18
            height: 18
            radius: 2
            color: box.checked ? Theme.colors.primary : "transparent"
            border.width: box.checked ? 0 : 2
            border.color: Theme.colors.onSurfaceVariant
            opacity: box.enabled ? 1 : 0.38
            Label {
                anchors.centerIn: parent
                visible: box.checked
                text: "\ue5ca"
                font.family: Fonts.icons
                font.pixelSize: 16
                color: Theme.colors.onPrimary
                Accessible.ignored: true
            }
        }
    }
    contentItem: Item {}
}
