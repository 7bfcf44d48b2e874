import QtQuick
import QtQuick.Controls
import Halvorine.Ui

// Draws the page, and over its top edge the banner of the current notification, if any.
Item {
    id: host
    default property alias content: page.data

    Item { id: page; anchors.fill: parent }

    // In the overlay above any dialog (and its dimming), along the top edge, taking no focus.
    Popup {
        parent: Overlay.overlay
        x: 0
        y: 0
        z: 1000
        width: parent ? parent.width : 0
        height: bannerLoader.item ? bannerLoader.item.implicitHeight : 0
        padding: 0
        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        background: null
        visible: bannerLoader.active
        clip: true
        contentItem: Item {
            Loader {
                id: bannerLoader
                width: parent.width
                // A fresh banner per notification, with its own timer and animation.
                property var serial: Notifications.serial
                onSerialChanged: { active = false; active = Notifications.active }
                active: Notifications.active
                sourceComponent: Banner {
                    message: Notifications.message
                    kind: Notifications.kind
                    duration: Notifications.durationMs
                    onGone: Notifications.dismissCurrent()
                }
            }
        }
    }
}
