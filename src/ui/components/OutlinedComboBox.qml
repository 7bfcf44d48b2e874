import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine.Ui

// The one combo box style of the tool, matching OutlinedTextField: outlined, the choice (or a
// placeholder in the muted colour) inside, an arrow at the right end; the focus shows as the
// 2 px primary outline plus the ring. Its list is a raised surface of plain rows with the tints
// of a flat control (the style's own shader surface and ripple are not drawn right by the
// software renderer).
ComboBox {
    id: box
    property string placeholder
    implicitHeight: 44
    leftPadding: 14
    rightPadding: 40
    Keys.onReturnPressed: box.popup.open()
    Keys.onEnterPressed: box.popup.open()
    contentItem: Label {
        text: box.displayText !== "" ? box.displayText : box.placeholder
        color: box.displayText !== "" ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        opacity: box.enabled ? 1 : 0.38
        Accessible.ignored: true
    }
    indicator: Label {
        x: box.width - width - 12
        y: (box.height - height) / 2
        text: box.popup.visible ? "\ue5c7" : "\ue5c5"
        font.family: Fonts.icons
        font.pixelSize: 22
        color: Theme.colors.onSurfaceVariant
        opacity: box.enabled ? 1 : 0.38
        Accessible.ignored: true
    }
    background: Rectangle {
        implicitWidth: 160
        radius: 4
        readonly property real strength: box.pressed ? 0.12 : box.hovered ? 0.08 : 0
        color: Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g, Theme.colors.onSurface.b, strength)
        border.width: box.activeFocus ? 2 : 1
        border.color: box.activeFocus ? Theme.colors.primary : box.enabled ? Theme.colors.outline
                      : Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g, Theme.colors.onSurface.b, 0.12)
        FocusRing { shown: box.visualFocus; controlRadius: 4 }
    }
    delegate: ItemDelegate {
        id: option
        required property int index
        required property string modelData
        width: ListView.view ? ListView.view.width : box.width
        text: modelData
        highlighted: box.highlightedIndex === index
        Accessible.name: modelData
        contentItem: Label {
            text: option.modelData
            color: box.currentIndex === option.index ? Theme.colors.primary : Theme.colors.onSurface
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            Accessible.ignored: true
        }
        background: StateLayer { control: option; ring: false; color: option.highlighted
                                 ? Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g, Theme.colors.onSurface.b, 0.10)
                                 : Qt.rgba(tint.r, tint.g, tint.b, strength) }
    }
    popup: Popup {
        y: box.height + 2
        width: box.width
        height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, box.Window.height - topMargin - bottomMargin)
        topMargin: 8
        bottomMargin: 8
        padding: 4
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: box.delegateModel
            currentIndex: box.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: RaisedSurface { elevation: 8; radius: 4; color: Theme.colors.surfaceContainer }
    }
}
