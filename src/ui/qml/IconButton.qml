import QtQuick
import QtQuick.Controls

// An icon-only button; its tooltip is also its accessible name.
ToolButton {
    id: button
    property string glyph
    property string tooltip
    property int glyphSize: 24
    property color glyphColor: theme.colors.onSurfaceVariant

    text: tooltip
    display: AbstractButton.IconOnly
    Accessible.name: tooltip
    ToolTip.visible: hovered && tooltip !== ""
    ToolTip.text: tooltip
    ToolTip.delay: 500
    contentItem: Label {
        text: button.glyph
        font.family: iconFontFamily
        font.pixelSize: button.glyphSize
        color: button.glyphColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }
}
