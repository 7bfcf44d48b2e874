import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvorine.Ui

// The application window: theme, the page stack inside the developer panel host, and the
// notification host over the page.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Halvorine Update Tool"
    width: 1100
    height: 760
    // The smallest size at which nothing on a page overlaps, the developer panel open included.
    minimumWidth: 900
    minimumHeight: 600
    visible: true

    required property HomePageModel homePage
    required property DeveloperPanelHost developerPanel
    required property QmlFilePicker filePicker
    required property ManualUpdateLauncher manualUpdate
    required property QuitGuard quitGuard

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.colors.primary
    Material.accent: Theme.colors.primary
    Material.background: Theme.colors.surface
    Material.foreground: Theme.colors.onSurface

    background: Rectangle {
        color: Theme.colors.surface // animated by the theme itself on a switch
    }

    // Title bar, Alt+F4, the window manager's delete request: during an update the guard asks.
    onClosing: (close) => { close.accepted = window.quitGuard.requestClose() }

    // The developer panel (internal mode) fills this host's slot beside the page.
    Item {
        id: developerPanelHost
        objectName: "developerPanelHost"
        anchors.fill: parent

        NotificationHost {
            anchors.fill: parent
            bannerTop: pages.currentItem && pages.currentItem.bannerTop !== undefined ? pages.currentItem.bannerTop : 0
            anchors.bottomMargin: developerPanelSlot.height

            StackView {
                id: pages
                objectName: "pageStack"
                anchors.fill: parent
                initialItem: HomePage { model: window.homePage; manualUpdate: window.manualUpdate }
            }
        }

        Item {
            id: developerPanelSlot
            objectName: "developerPanelSlot"
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: childrenRect.height

            Loader {
                active: window.developerPanel.open
                width: parent.width
                height: active ? 250 : 0
                sourceComponent: StackView {
                    initialItem: DeveloperWindow {
                        model: window.developerPanel.window
                        onCloseRequested: window.developerPanel.toggle()
                    }
                }
            }
        }

        // The handle that opens the developer panel, centred on the bottom edge.
        Item {
            objectName: "developerPanelHandle"
            visible: window.developerPanel.handleVisible
            anchors { bottom: parent.bottom; horizontalCenter: parent.horizontalCenter }
            width: 56
            height: 18
            Accessible.role: Accessible.Button
            Accessible.name: "Open developer window"
            Rectangle {
                anchors { fill: parent; bottomMargin: -10 }
                radius: 10
                color: Theme.colors.surfaceContainerHigh
                border.color: Theme.colors.outlineVariant
            }
            Rectangle {
                anchors.centerIn: parent
                width: 22
                height: 3
                radius: 1.5
                color: Material.color(Material.Orange)
            }
            TapHandler { onTapped: window.developerPanel.toggle() }
        }
    }

    Shortcut {
        sequence: "Ctrl+Shift+C"
        context: Qt.ApplicationShortcut
        autoRepeat: true
        onActivated: window.developerPanel.toggle()
    }

    // The one file picker of the window, shown while the file picker asks.
    Loader {
        active: window.filePicker.asking
        sourceComponent: FilePickerDialog { request: window.filePicker }
    }

    // Over everything else, while the guard asks or waits to quit safely.
    Loader {
        active: window.quitGuard.phase !== QuitGuard.Idle
        sourceComponent: QuitDialog { guard: window.quitGuard }
    }

    // The product page over the home page, opened and closed by the shell.
    function openProductPage(model) { pages.push(productPageComponent, { model: model }) }
    function closeProductPage() { pages.pop(null, StackView.Immediate) }
    Component { id: productPageComponent; ProductPage { manualUpdate: window.manualUpdate } }
}
