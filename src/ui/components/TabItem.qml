import QtQuick
import QtQuick.Controls
import Halvorine.Ui

// A tab of a tab bar: its label in the primary colour while chosen, the tints and focus ring of
// a flat control, and Left/Right to move to the neighbouring tab (`moved` tells the bar).
TabButton {
    id: tab
    signal moved(int step)
    font.capitalization: Font.MixedCase
    Accessible.name: text
    Keys.onLeftPressed: tab.moved(-1)
    Keys.onRightPressed: tab.moved(1)
    Keys.onReturnPressed: tab.clicked()
    Keys.onEnterPressed: tab.clicked()
    contentItem: Label {
        text: tab.text
        font.pixelSize: tab.font.pixelSize
        font.weight: Font.Medium
        color: !tab.enabled ? Theme.colors.onSurfaceVariant : tab.checked ? Theme.colors.primary : Theme.colors.onSurfaceVariant
        opacity: tab.enabled ? 1 : 0.6
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }
    background: StateLayer { control: tab; radius: 4 }
}
