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
        color: theme.colors.surface // animated by the theme itself on a switch
    }

    // The developer panel (internal mode) fills this host's slot beside the page.
    Item {
        id: developerPanelHost
        objectName: "developerPanelHost"
        anchors.fill: parent

        NotificationHost {
            anchors.fill: parent
            anchors.bottomMargin: developerPanelSlot.height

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

            Loader {
                active: developerPanel.open
                width: parent.width
                height: active ? 250 : 0
                sourceComponent: StackView {
                    initialItem: DeveloperWindow { model: developerPanel.window }
                }
            }
        }

        // The handle that opens the developer panel, centred on the bottom edge.
        Item {
            objectName: "developerPanelHandle"
            visible: developerPanel.handleVisible
            anchors { bottom: parent.bottom; horizontalCenter: parent.horizontalCenter }
            width: 56
            height: 18
            Accessible.role: Accessible.Button
            Accessible.name: "Open developer window"
            Rectangle {
                anchors { fill: parent; bottomMargin: -10 }
                radius: 10
                color: theme.colors.surfaceContainerHigh
                border.color: theme.colors.outlineVariant
            }
            Rectangle {
                anchors.centerIn: parent
                width: 22
                height: 3
                radius: 1.5
                color: Material.color(Material.Orange)
            }
            TapHandler { onTapped: developerPanel.toggle() }
        }
    }

    Shortcut {
        sequence: "Ctrl+Shift+C"
        context: Qt.ApplicationShortcut
        autoRepeat: true
        onActivated: developerPanel.toggle()
    }

    // The one file picker of the window, shown while the file picker asks.
    Loader {
        active: filePicker.asking
        sourceComponent: FilePickerDialog { request: filePicker }
    }

    // The product page over the home page, opened and closed by the shell.
    function openProductPage(model) { pages.push(productPageComponent, { model: model }) }
    function closeProductPage() { pages.pop(null, StackView.Immediate) }
    Component { id: productPageComponent; ProductPage {} }
}
