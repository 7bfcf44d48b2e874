import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml.Models
import Halvorine.Ui

// A main button and an arrow that opens a menu, drawn as one joined control (two halves of one
// pill, 2 px apart); the menu stays usable while the main part is disabled (unless `menuEnabled`
// says otherwise). Filled or outlined. Down on the arrow opens the menu too.
RowLayout {
    id: split
    property string text
    property bool outlined: false
    property bool mainEnabled: true
    property bool menuEnabled: true
    property string tooltip
    property string menuTooltip
    property var menuItems: []
    signal clicked()
    signal menuTriggered(int index)
    spacing: 2

    FilledButton {
        id: main
        objectName: split.objectName + "Main"
        text: split.text
        outlined: split.outlined
        enabled: split.mainEnabled
        joined: 1
        implicitHeight: 44
        leftPadding: 20; rightPadding: 16
        Accessible.name: split.text
        Accessible.description: split.tooltip
        onClicked: split.clicked()
        // A disabled button gets no hover, so the tooltip hangs on an area over it.
        HoverHandler { id: hover; enabled: true }
        Tip { visible: (hover.hovered || main.visualFocus) && split.tooltip !== ""; text: split.tooltip }
    }
    FilledButton {
        id: arrow
        outlined: split.outlined
        enabled: split.menuEnabled
        // The two halves dim together.
        looksEnabled: split.menuEnabled && split.mainEnabled
        joined: 2
        implicitHeight: 44
        leftPadding: 10; rightPadding: 12
        glyph: "\ue5c5"
        text: ""
        Accessible.name: split.menuTooltip
        Tip { visible: (arrow.hovered || arrow.visualFocus) && split.menuTooltip !== "" && !menu.visible; text: split.menuTooltip }
        onClicked: menu.open()
        Keys.onDownPressed: menu.open()
        Menu {
            id: menu
            y: arrow.height
            width: 240
            focus: true
            // Back to the arrow when it closes (Escape, a choice, a click outside).
            onClosed: arrow.forceActiveFocus(InputMode.keyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
            // Drawn by hand: the style's own menu surface is a shader the software renderer skips.
            background: RaisedSurface { implicitWidth: 240; elevation: 8; radius: 4; color: Theme.colors.surfaceContainer }
            Instantiator {
                model: split.menuItems
                // The action may rename the item, which makes it anew: close first, act after.
                MenuItem {
                    id: item
                    required property int index
                    required property string modelData
                    text: modelData
                    background: StateLayer { control: item; radius: 0; implicitHeight: 44 }
                    onTriggered: {
                        const chosen = item.index
                        menu.close()
                        Qt.callLater(() => split.menuTriggered(chosen))
                    }
                }
                onObjectAdded: (index, object) => menu.insertItem(index, object)
                onObjectRemoved: (index, object) => menu.removeItem(object)
            }
        }
    }
}
