import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A current-Material filled (or outlined) button in the scheme's primary colours, with an
// optional icon glyph before its label; the label is its accessible name.
Button {
    id: button
    property string glyph
    property bool outlined: false

    implicitHeight: 44
    leftPadding: 24
    rightPadding: 24
    contentItem: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Label {
            visible: button.glyph !== ""
            text: button.glyph
            font.family: iconFontFamily
            font.pixelSize: 18
            color: label.color
            Accessible.ignored: true
        }
        Label {
            id: label
            text: button.text
            font.pixelSize: button.font.pixelSize
            font.weight: Font.Medium
            color: button.outlined ? theme.colors.primary : theme.colors.onPrimary
            Accessible.ignored: true
        }
        Item { Layout.fillWidth: true }
    }
    background: Rectangle {
        radius: height / 2
        color: button.outlined ? (button.down ? theme.colors.surfaceVariant : "transparent")
                               : (button.down ? Qt.darker(theme.colors.primary, 1.15)
                                              : button.hovered ? Qt.lighter(theme.colors.primary, 1.08) : theme.colors.primary)
        border.width: button.outlined ? 1 : 0
        border.color: theme.colors.outline
        opacity: button.enabled ? 1 : 0.5
        // Eases hover and press; during a theme switch the colours move with the theme instead.
        Behavior on color { enabled: !theme.switching; ColorAnimation { duration: 200 } }
    }
}
