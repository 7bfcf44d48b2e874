import QtQuick
import QtQuick.Controls
import Halvorine.Ui

// A tooltip in the scheme's inverse surface roles (light text on dark in the light theme, dark
// on light in the dark one), drawn as a plain rectangle.
ToolTip {
    id: tip
    delay: 400
    padding: 8
    horizontalPadding: 12
    contentItem: Text {
        text: tip.text
        font.pixelSize: 12
        wrapMode: Text.Wrap
        color: Theme.colors.inverseOnSurface
    }
    background: Rectangle {
        radius: 4
        color: Theme.colors.inverseSurface
    }
}
