import QtQuick
import QtQuick.Controls
import Halvorine.Ui

// A text button of the current Material design: the label in the primary colour on a tint
// that shows hover, focus and press, with the focus ring. Enter and Space press it.
Button {
    id: button
    property bool underline: false
    property color textColor: Theme.colors.primary
    flat: true
    leftPadding: 12
    rightPadding: 12
    implicitHeight: 40
    font.capitalization: Font.MixedCase
    Accessible.name: text
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    contentItem: Label {
        text: button.text
        font.pixelSize: button.font.pixelSize
        font.weight: Font.Medium
        font.underline: button.underline
        color: button.enabled ? button.textColor : Theme.colors.onSurface
        opacity: button.enabled ? 1 : 0.38
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }
    background: StateLayer { control: button; radius: height / 2; tint: button.textColor }
}
