import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The application window: theme, the page stack inside the developer panel host, and the
// notification host over the page.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Halvorine Update Tool"
    width: 1100
    height: 760
    visible: true

    Material.theme: theme.dark ? Material.Dark : Material.Light
    Material.primary: theme.colors.primary
    Material.accent: theme.colors.primary
    Material.background: theme.colors.surface
    Material.foreground: theme.colors.onSurface

    background: Rectangle {
        color: theme.colors.surface
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    // The developer panel (internal mode) fills this host's slot beside the page.
    Item {
        id: developerPanelHost
        objectName: "developerPanelHost"
        anchors.fill: parent

        NotificationHost {
            anchors.fill: parent

            StackView {
                id: pages
                objectName: "pageStack"
                anchors.fill: parent
                initialItem: HomePage {}
            }
        }

        Item {
            id: developerPanelSlot
            objectName: "developerPanelSlot"
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: childrenRect.height
        }
    }

    // The product page over the home page, opened and closed by the shell.
    function openProductPage(model) { pages.push(productPageComponent, { model: model }) }
    function closeProductPage() { pages.pop(null, StackView.Immediate) }
    Component { id: productPageComponent; ProductPage {} }
}
