import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// The developer window: toolbar with the level filter and the developer actions, and the live
// log list. Every rule is in the DeveloperWindowModel; this file only lays it out.
Rectangle {
    id: devWindow
    objectName: "developerWindow"
    required property DeveloperWindowModel model
    // The close button: the window's host closes the panel.
    signal closeRequested()
    property bool dark: Theme.dark
    color: dark ? "#161616" : "#f0f0f0"
    Accessible.role: Accessible.Pane
    Accessible.name: "Dev Window"

    Binding { target: devWindow.model.lines; property: "dark"; value: devWindow.dark }

    Rectangle {
        id: topBorder
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: devWindow.dark ? Qt.rgba(1, 1, 1, 0.24) : Qt.rgba(0, 0, 0, 0.12)
    }

    component ToolAction: IconButton {
        property bool running: false
        glyphSize: 16
        implicitWidth: 32
        implicitHeight: 32
        BusyIndicator {
            anchors.centerIn: parent
            width: 20; height: 20
            visible: parent.running
            running: parent.running
            Accessible.ignored: true
        }
        glyphColor: running ? "transparent" : Theme.colors.onSurfaceVariant
    }
    component Separator: Rectangle {
        Layout.preferredWidth: 1
        Layout.preferredHeight: 18
        color: topBorder.color
    }

    ColumnLayout {
        anchors { fill: parent; topMargin: 1 }
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 6
            Layout.preferredHeight: 36
            spacing: 6
            Label {
                text: "\ue868"
                font.family: Fonts.icons
                font.pixelSize: 16
                color: Theme.colors.onSurfaceVariant
                Accessible.ignored: true
            }
            Label {
                text: "Dev Window"
                font.weight: Font.DemiBold
                font.pixelSize: 13
            }
            OutlinedComboBox {
                id: levelFilter
                objectName: "levelFilter"
                Layout.preferredWidth: 120
                Layout.preferredHeight: 34
                font.pixelSize: 12
                model: devWindow.model.levelNames
                currentIndex: devWindow.model.levelIndex
                onActivated: (index) => devWindow.model.levelIndex = index
                Accessible.name: "Log level"
            }
            Item { Layout.fillWidth: true }
            ToolAction { glyph: "\ue14d"; tooltip: "Copy log to clipboard"; onClicked: devWindow.model.copyLog() }
            ToolAction { glyph: "\ue2c4"; tooltip: "Download log"; onClicked: devWindow.model.downloadLog() }
            ToolAction {
                glyph: "\ue898"
                tooltip: "Decrypt customer log"
                running: devWindow.model.decrypting
                enabled: !running
                onClicked: devWindow.model.decryptCustomerLog()
            }
            Separator {}
            ToolAction {
                glyph: "\ue16c"
                tooltip: "Clear firmware cache"
                running: devWindow.model.clearing
                enabled: !running
                onClicked: devWindow.model.clearFirmwareCache()
            }
            Separator { visible: devWindow.model.hookSet }
            ToolAction {
                visible: devWindow.model.hookSet
                glyph: "\ue62a"
                tooltip: "Show OTA Dialog"
                onClicked: devWindow.model.showOtaDialog()
            }
            Separator {}
            ToolAction { glyph: "\ue5cd"; tooltip: "Close (Ctrl+Shift+C)"; onClicked: devWindow.closeRequested() }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: topBorder.color
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: logList
                objectName: "logList"
                anchors.fill: parent
                clip: true
                model: devWindow.model.lines
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                Accessible.role: Accessible.List
                Accessible.name: "Log"
                delegate: Text {
                    required property string line
                    required property color lineColor
                    width: logList.width
                    height: 18
                    leftPadding: 10
                    text: line
                    color: lineColor
                    font.family: Fonts.monospace
                    font.pixelSize: 12
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.NoWrap
                    maximumLineCount: 1
                    clip: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: line
                }
                ScrollBar.vertical: ScrollBar { id: logScroll }
                function distanceFromEnd() { return Math.max(0, contentHeight - height - contentY + originY) }
                onContentYChanged: if (moving || logScroll.pressed) devWindow.model.userScrolled(distanceFromEnd())
                Connections {
                    target: devWindow.model
                    function onScrollToEnd() { logList.positionViewAtEnd() }
                }
                Component.onCompleted: devWindow.model.shown()
            }
            // The fade that cuts long lines at the right edge.
            Rectangle {
                anchors { top: parent.top; bottom: parent.bottom; right: parent.right; rightMargin: 12 }
                width: 32
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 1; color: devWindow.color }
                }
            }
            RoundButton {
                objectName: "resumeAutoScroll"
                visible: !devWindow.model.autoScroll
                anchors { right: parent.right; bottom: parent.bottom; margins: 12 }
                radius: 16
                implicitHeight: 36
                text: "Resume auto-scroll"
                font.pixelSize: 12
                font.capitalization: Font.MixedCase
                icon.source: ""
                Accessible.name: text
                contentItem: Row {
                    spacing: 6
                    Label {
                        text: "\ue5db"
                        font.family: Fonts.icons
                        font.pixelSize: 16
                        color: Theme.colors.onPrimaryContainer
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.ignored: true
                    }
                    Label {
                        text: "Resume auto-scroll"
                        font.pixelSize: 12
                        color: Theme.colors.onPrimaryContainer
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.ignored: true
                    }
                }
                background: Rectangle { radius: 16; color: Theme.colors.primaryContainer }
                onClicked: devWindow.model.resumeAutoScroll()
            }
        }
    }
}
