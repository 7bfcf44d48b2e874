import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The application window; the screens arrive with the desktop interface.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Halvorine Update Tool"
    width: 1100
    height: 760
    visible: true

    // Theme from the "themePreference" setting: "light", "dark", anything else follows the system.
    Material.theme: shellTheme === "light" ? Material.Light : shellTheme === "dark" ? Material.Dark : Material.System
    Material.primary: "#2196F3"
    Material.accent: "#2196F3"

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 8

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "UPDATE TOOL"
            font.weight: Font.DemiBold
            font.letterSpacing: 2
            font.pixelSize: 22
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            visible: shellInternalMode
            text: "Internal Mode"
            color: Material.color(Material.Orange)
            font.weight: Font.DemiBold
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "v" + shellVersion
            opacity: 0.7
        }
    }
}
