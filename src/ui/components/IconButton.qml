import QtQuick
import QtQuick.Controls
import Halvorine.Ui

// An icon-only button; its tooltip is also its accessible name. Hover, focus and press show
// as a round tint with the focus ring; Enter and Space press it.
ToolButton {
    id: button
    property string glyph
    property string tooltip
    property int glyphSize: 24
    property color glyphColor: Theme.colors.onSurfaceVariant

    text: tooltip
    display: AbstractButton.IconOnly
    Accessible.name: tooltip
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    padding: 8
    contentItem: Label {
        text: button.glyph
        font.family: Fonts.icons
        font.pixelSize: button.glyphSize
        color: button.glyphColor
        opacity: button.enabled ? 1 : 0.38
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }
    background: StateLayer {
        control: button
        tint: button.glyphColor
        implicitWidth: button.glyphSize + 16
        implicitHeight: button.glyphSize + 16
        radius: width / 2
    }
    Tip { visible: (button.hovered || button.visualFocus) && button.tooltip !== ""; text: button.tooltip; delay: 500 }
}
