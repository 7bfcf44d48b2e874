import QtQuick
import QtQuick.Controls
import Halvorine.Ui

// Draws the page, and below the page's header the banner of the current notification, if any
// (the header's controls stay in reach).
Item {
    id: host
    default property alias content: page.data
    // Where the banner's top edge goes, in the host: the bottom of the current page's header.
    property real bannerTop: 0

    Item { id: page; anchors.fill: parent }

    // In the overlay above any dialog (and its dimming), taking no focus.
    Popup {
        parent: Overlay.overlay
        x: 0
        y: Notifications.dialogsOpen > 0 ? 0 : host.bannerTop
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
