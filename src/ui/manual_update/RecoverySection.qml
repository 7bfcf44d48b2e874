import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// The Basecam controller's recovery section: a header that expands it, the recovery mode and,
// in Auto Recovery, the GCU port.
ColumnLayout {
    id: section
    required property ManualUpdateDialogModel model
    spacing: 6

    Button {
        id: header
        Layout.fillWidth: true
        flat: true
        enabled: !section.model.busy
        padding: 4
        leftInset: 0
        rightInset: 0
        font.capitalization: Font.MixedCase
        onClicked: section.model.toggleRecovery()
        Keys.onReturnPressed: section.model.toggleRecovery()
        Keys.onEnterPressed: section.model.toggleRecovery()
        background: StateLayer { control: header; radius: 8 }
        Accessible.name: "Recovery"
        contentItem: RowLayout {
            spacing: 6
            Label {
                text: section.model.ports.recoveryExpanded ? "\ue5ce" : "\ue5cf"
                font.family: Fonts.icons
                font.pixelSize: 20
                Accessible.ignored: true
            }
            Label { text: "Recovery"; font.weight: Font.Medium; Accessible.ignored: true }
            Label {
                text: "\ue88e"
                font.family: Fonts.icons
                font.pixelSize: 16
                color: Theme.colors.onSurfaceVariant
                Accessible.role: Accessible.Graphic
                Accessible.name: "Recovery information"
                Accessible.description: infoTip.text
                HoverHandler { id: infoHover }
                // Shown by hovering, or while the header has the keyboard focus.
                Tip { id: infoTip; visible: infoHover.hovered || header.visualFocus; text: "Restores MCU in the event it gets bricked. Use only when instructed by customer support.\n" }
            }
            Rectangle {
                visible: section.model.ports.recoveryBadge !== ""
                radius: 8
                color: Theme.colors.statusOrange
                implicitWidth: badge.implicitWidth + 12
                implicitHeight: badge.implicitHeight + 4
                Label {
                    id: badge
                    anchors.centerIn: parent
                    text: section.model.ports.recoveryBadge
                    font.pixelSize: 11
                    color: Theme.colors.surface
                }
            }
            Item { Layout.fillWidth: true }
        }
    }
    ColumnLayout {
        visible: section.model.ports.recoveryExpanded
        Layout.fillWidth: true
        spacing: 4
        Label { text: "Recovery Mode"; font.pixelSize: 13; font.weight: Font.Medium }
        OutlinedComboBox {
            id: modeCombo
            Layout.fillWidth: true
            model: section.model.ports.recoveryModeNames
            currentIndex: section.model.ports.recoveryModeIndex
            enabled: !section.model.busy
            onActivated: (index) => section.model.selectRecoveryMode(index)
            Accessible.name: "Recovery Mode"
        }
        PortSelector {
            visible: section.model.ports.gcuPortVisible
            Layout.fillWidth: true
            label: "GCU Port"
            names: section.model.ports.gcuPortNames
            currentIndex: section.model.ports.gcuPortIndex
            hint: section.model.ports.gcuPortHint
            comboEnabled: !section.model.busy && section.model.ports.portNames.length > 0
            refreshEnabled: !section.model.busy
            onChosen: (index) => section.model.selectGcuPort(index)
            onRefresh: section.model.refreshPorts()
        }
    }
}
