import QtQuick

// Draws the page, and over its top edge the banner of the current notification, if any.
Item {
    id: host
    default property alias content: page.data

    Item { id: page; anchors.fill: parent }

    Loader {
        id: bannerLoader
        anchors { left: parent.left; right: parent.right; top: parent.top }
        // A fresh banner per notification, with its own timer and animation.
        property var serial: notifications.serial
        onSerialChanged: { active = false; active = notifications.active }
        active: notifications.active
        sourceComponent: Banner {
            message: notifications.message
            kind: notifications.kind
            duration: notifications.durationMs
            onGone: notifications.dismissCurrent()
        }
    }
}
