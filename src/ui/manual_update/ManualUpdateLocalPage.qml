import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine.Ui

// The Local tab: the drop zone, the file's error or what it was detected as, and the target.
ColumnLayout {
    id: page
    required property ManualUpdateDialogModel model
    spacing: 8

    Label { text: "Firmware"; font.pixelSize: 13; font.weight: Font.Medium }
    Rectangle {
        id: dropZone
        objectName: "dropZone"
        Layout.fillWidth: true
        Layout.preferredHeight: 64
        radius: 8
        color: page.model.local.hover ? Theme.colors.primaryContainer : Theme.colors.surfaceContainer
        border.width: 1
        border.color: page.model.local.hover ? Theme.colors.primary : Theme.colors.outline
        Accessible.role: Accessible.Button
        Accessible.name: page.model.local.dropZoneText
        Accessible.onPressAction: page.model.pickFile()
        // Reached with Tab like a button; Enter or Space opens the picker.
        activeFocusOnTab: true
        readonly property bool canPick: !page.model.busy && !page.model.local.picking
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                event.accepted = true
                if (dropZone.canPick && !event.isAutoRepeat)
                    page.model.pickFile()
            }
        }
        FocusRing { shown: dropZone.activeFocus && InputMode.keyboard; controlRadius: dropZone.radius }
        RowLayout {
            anchors.centerIn: parent
            spacing: 8
            BusyIndicator {
                visible: page.model.local.reading
                running: visible
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                Accessible.name: "Reading firmware file"
            }
            Label {
                visible: !page.model.local.reading
                text: page.model.local.fileAccepted ? "\ue86c" : "\ue9fc"
                font.family: Fonts.icons
                font.pixelSize: 22
                color: page.model.local.fileAccepted ? Theme.colors.success : Theme.colors.onSurfaceVariant
                Accessible.ignored: true
            }
            Label {
                text: page.model.local.dropZoneText
                elide: Text.ElideMiddle
                Layout.maximumWidth: dropZone.width - 64
                Accessible.ignored: true
            }
        }
        TapHandler {
            enabled: dropZone.canPick
            onTapped: page.model.pickFile()
        }
        DropArea {
            anchors.fill: parent
            onEntered: page.model.dragEntered()
            onExited: page.model.dragLeft()
            onDropped: (drop) => page.model.drop(drop.urls)
        }
    }
    Label {
        visible: page.model.local.fileError !== ""
        Layout.fillWidth: true
        text: page.model.local.fileError
        color: Theme.colors.error
        wrapMode: Text.Wrap
        font.pixelSize: 12
    }
    Label {
        visible: page.model.local.detectedText !== ""
        text: page.model.local.detectedText
        font.pixelSize: 12
        color: Theme.colors.onSurfaceVariant
    }
    Label { text: "Target"; font.pixelSize: 13; font.weight: Font.Medium }
    OutlinedComboBox {
        id: target
        placeholder: "Select a target"
        Layout.fillWidth: true
        model: page.model.local.targetNames
        currentIndex: page.model.local.targetIndex
        enabled: page.model.local.targetEnabled
        onActivated: (index) => page.model.selectLocalTarget(index)
        Accessible.name: "Target"
    }
}
