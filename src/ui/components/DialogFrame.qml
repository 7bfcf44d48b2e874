import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvorine.Ui

// A modal dialog, 420 px wide with rounded corners, centred over the window. Not closed by a
// click outside or Escape unless `dismissable` says so. Its height follows what is shown now
// (a phase or a tab that is hidden takes no room), at most the window's height less 48 px.
Popup {
    id: frame
    property bool dismissable: false
    default property alias content: body.data
    property alias title: frame.accessibleName
    property string accessibleName

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 420
    height: Math.min(body.implicitHeight + topPadding + bottomPadding, (parent ? parent.height : 760) - 48)
    modal: true
    focus: true
    visible: true
    padding: 24
    closePolicy: dismissable ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose

    Overlay.modal: Rectangle { color: "#8c000000" }
    background: Rectangle {
        radius: 12
        color: Theme.colors.surfaceContainerHigh
    }
    // The accessible dialog is the content: a popup is no item, and naming it makes the engine
    // report an error each time a dialog opens.
    contentItem: Item {
        id: body
        implicitHeight: {
            let h = 0
            for (let i = 0; i < children.length; ++i)
                if (children[i].visible)
                    h = Math.max(h, children[i].y + children[i].implicitHeight)
            return h
        }
        Accessible.role: Accessible.Dialog
        Accessible.name: frame.accessibleName
    }
}
