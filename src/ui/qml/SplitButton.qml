import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml.Models

// A main button and an arrow that opens a menu; the menu stays usable while the main part is
// disabled (unless `menuEnabled` says otherwise). Filled or outlined.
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
        implicitHeight: 44
        leftPadding: 20; rightPadding: 20
        Accessible.name: split.text
        Accessible.description: split.tooltip
        onClicked: split.clicked()
        // A disabled button gets no hover, so the tooltip hangs on an area over it.
        HoverHandler { id: hover; enabled: true }
        ToolTip.visible: hover.hovered && split.tooltip !== ""
        ToolTip.text: split.tooltip
        ToolTip.delay: 400
    }
    FilledButton {
        id: arrow
        outlined: split.outlined
        enabled: split.menuEnabled
        implicitHeight: 44
        leftPadding: 8; rightPadding: 8
        glyph: "\ue5c5"
        text: ""
        Accessible.name: split.menuTooltip
        ToolTip.visible: hovered && split.menuTooltip !== ""
        ToolTip.text: split.menuTooltip
        ToolTip.delay: 400
        onClicked: menu.open()
        Menu {
            id: menu
            y: arrow.height
            width: 240
            // Drawn by hand: the style's own menu surface is a shader the software renderer skips.
            background: RaisedSurface { implicitWidth: 240; elevation: 8; radius: 4; color: theme.colors.surfaceContainer }
            Instantiator {
                model: split.menuItems
                // The action may rename the item, which makes it anew: close first, act after.
                MenuItem {
                    text: modelData
                    onTriggered: {
                        const chosen = index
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
