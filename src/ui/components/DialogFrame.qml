import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// A modal dialog, 420 px wide with rounded corners, centred across the window. Not closed by a
// click outside or Escape unless `dismissable` says so.
//
// Its body scrolls when it does not fit; the `actions` (the dialog's buttons) sit below the body
// and always stay in view, whatever the body holds and however small the window is. The top edge
// stays where it is while the content changes (a phase or a tab that is hidden takes no room), so
// the dialog grows and shrinks downwards instead of jumping; at most it reaches 24 px above the
// window's bottom.
Popup {
    id: frame
    property bool dismissable: false
    default property alias content: body.data
    property alias actions: actionRow.data
    // A dialog that scrolls parts of its own content: its body is given the room there is and is
    // laid out to it (its child sets `height: parent.height`), and the frame does not scroll it.
    property bool selfScrolling: false
    property alias title: frame.accessibleName
    property string accessibleName
    // Room a control's focus ring takes outside the control, kept inside the scrolled area's clip.
    readonly property int ringRoom: 4

    parent: Overlay.overlay
    width: 420
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.max(24, Math.min(120, Math.round(parent.height * 0.12))) : 24
    height: Math.min(implicitHeight, (parent ? parent.height : 760) - y - 24)
    modal: true
    focus: true
    visible: true
    padding: 24 - ringRoom
    closePolicy: dismissable ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose

    // Counted while shown, so that banners keep clear of the dialog.
    property bool counted: false
    function count(shown) {
        if (shown === frame.counted)
            return
        frame.counted = shown
        if (shown)
            Notifications.dialogOpened()
        else
            Notifications.dialogClosed()
    }
    onVisibleChanged: frame.count(frame.visible)
    Component.onCompleted: frame.count(frame.visible)
    Component.onDestruction: frame.count(false)

    Overlay.modal: Rectangle { color: "#8c000000" }
    background: Rectangle {
        radius: 12
        color: Theme.colors.surfaceContainerHigh
    }

    // The control that has the keyboard focus is scrolled into view.
    function reveal(item) {
        if (!item || !scroller.contentHeight || scroller.height >= scroller.contentHeight)
            return
        for (let p = item; p; p = p.parent) {
            if (p === body) {
                const at = item.mapToItem(body, 0, 0)
                const top = at.y - frame.ringRoom - 8
                const bottom = at.y + item.height + frame.ringRoom + 8
                if (top < scroller.contentY)
                    scroller.contentY = Math.max(0, top)
                else if (bottom > scroller.contentY + scroller.height)
                    scroller.contentY = Math.min(scroller.contentHeight - scroller.height, bottom - scroller.height)
                return
            }
        }
    }
    Connections {
        target: frame.contentItem.Window.window
        function onActiveFocusItemChanged() { frame.reveal(frame.contentItem.Window.activeFocusItem) }
    }

    // The accessible dialog is the content: a popup is no item, and naming it makes the engine
    // report an error each time a dialog opens.
    contentItem: ColumnLayout {
        spacing: 16 - 2 * frame.ringRoom
        Accessible.role: Accessible.Dialog
        Accessible.name: frame.accessibleName

        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: body.implicitHeight + 2 * frame.ringRoom
            Layout.minimumHeight: Math.min(Layout.preferredHeight, 48)
            contentWidth: width
            contentHeight: frame.selfScrolling ? height : body.implicitHeight + 2 * frame.ringRoom
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            ScrollBar.vertical: ScrollBar {
                id: bar
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            Item {
                id: body
                x: frame.ringRoom
                y: frame.ringRoom
                width: scroller.width - 2 * frame.ringRoom - (scroller.contentHeight > scroller.height ? bar.width + 4 : 0)
                height: frame.selfScrolling ? scroller.height - 2 * frame.ringRoom : implicitHeight
                implicitHeight: {
                    let h = 0
                    for (let i = 0; i < children.length; ++i)
                        if (children[i].visible)
                            h = Math.max(h, children[i].y + children[i].implicitHeight)
                    return h
                }
            }
        }
        ColumnLayout {
            id: actionRow
            Layout.fillWidth: true
            Layout.leftMargin: frame.ringRoom
            Layout.rightMargin: frame.ringRoom
            Layout.bottomMargin: frame.ringRoom
            spacing: 8
            visible: children.length > 0
        }
    }
}
