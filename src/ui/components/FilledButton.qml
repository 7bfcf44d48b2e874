import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine.Ui

// A current-Material filled (or outlined) button in the scheme's primary colours, with an
// optional icon glyph before its label; the label is its accessible name. Disabled, the
// container and the label dim together; Enter and Space press it; the keyboard focus shows
// as a ring.
Button {
    id: button
    property string glyph
    property bool outlined: false
    // Corner radius; a split button squares the corners where its two parts meet.
    property real radius: height / 2
    // Drawn as enabled; a split button's arrow, still usable, looks as its main part does.
    property bool looksEnabled: enabled
    readonly property color labelColor: !button.looksEnabled ? Theme.colors.onSurface
                                        : button.outlined ? Theme.colors.primary : Theme.colors.onPrimary

    implicitHeight: 44
    leftPadding: 24
    rightPadding: 24
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    contentItem: RowLayout {
        spacing: 8
        opacity: button.looksEnabled ? 1 : 0.38
        Item { Layout.fillWidth: true }
        Label {
            visible: button.glyph !== ""
            text: button.glyph
            font.family: Fonts.icons
            font.pixelSize: 18
            color: button.labelColor
            Accessible.ignored: true
        }
        Label {
            id: label
            visible: button.text !== ""
            text: button.text
            font.pixelSize: button.font.pixelSize
            font.weight: Font.Medium
            color: button.labelColor
            Accessible.ignored: true
        }
        Item { Layout.fillWidth: true }
    }
    // In a split button: the side that meets the other part is square (1: right, 2: left).
    property int joined: 0
    background: Item {
        implicitWidth: 44
        implicitHeight: 44
        clip: button.joined !== 0
        Rectangle {
            id: shape
            readonly property real extra: button.joined !== 0 ? button.radius : 0
            x: button.joined === 2 ? -extra : 0
            width: parent.width + extra
            height: parent.height
            radius: button.radius
            readonly property color tint: button.outlined ? Theme.colors.primary : Theme.colors.onPrimary
            readonly property real strength: button.down ? 0.12 : button.visualFocus ? 0.10 : button.hovered ? 0.08 : 0
            readonly property color dimmed: Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g, Theme.colors.onSurface.b, 0.12)
            color: !button.looksEnabled ? (button.outlined ? "transparent" : dimmed)
                   : button.outlined ? Qt.rgba(tint.r, tint.g, tint.b, strength)
                   : Qt.tint(Theme.colors.primary, Qt.rgba(tint.r, tint.g, tint.b, strength))
            border.width: button.outlined ? 1 : 0
            border.color: button.looksEnabled ? Theme.colors.outline : dimmed
            // Eases hover and press; during a theme switch the colours move with the theme instead.
            Behavior on color { enabled: !Theme.switching; ColorAnimation { duration: 150 } }
        }
        // The outline's edge where the two parts of a split button meet.
        Rectangle {
            visible: button.outlined && button.joined !== 0
            x: button.joined === 1 ? parent.width - 1 : 0
            width: 1
            height: parent.height
            color: shape.border.color
        }
    }
    FocusRing { shown: button.visualFocus; controlRadius: button.joined !== 0 ? 4 : button.radius }
}
