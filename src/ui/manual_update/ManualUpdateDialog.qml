import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// The manual update dialog: Local and Server tabs, the port and recovery choices, the progress
// area and the buttons. Every rule is in the ManualUpdateDialogModel.
DialogFrame {
    id: dialog
    required property ManualUpdateDialogModel model
    title: "Manual Update"
    width: 520
    selfScrolling: true
    readonly property color outcomeColor: dialog.model.result === ManualUpdateDialogModel.Failure ? Theme.colors.error
                                          : dialog.model.result === ManualUpdateDialogModel.Success ? Theme.colors.success : Theme.colors.primary

    // The heading, tabs and buttons stay in place; what lies between scrolls when the window is
    // too short for it (recovery expanded with the progress area shown).
    ColumnLayout {
        width: parent.width
        height: parent.height
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Label { text: "Manual Update"; font.pixelSize: 20; font.weight: Font.DemiBold; Layout.fillWidth: true }
            IconButton { glyph: "\ue5cd"; tooltip: "Close"; onClicked: dialog.model.requestClose() }
        }
        TabBar {
            id: tabs
            Layout.fillWidth: true
            currentIndex: dialog.model.tab
            enabled: !dialog.model.busy
            background: null
            TabItem { text: "Local"; onClicked: dialog.model.tab = 0; onMoved: (step) => tabs.move(step) }
            TabItem { text: "Server"; onClicked: dialog.model.tab = 1; onMoved: (step) => tabs.move(step) }
            function move(step) {
                const next = Math.max(0, Math.min(count - 1, currentIndex + step))
                dialog.model.tab = next
                itemAt(next).forceActiveFocus(Qt.TabFocusReason)
            }
        }
        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: scrolled.implicitHeight + 12
            contentWidth: width
            contentHeight: scrolled.implicitHeight + 12
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            readonly property bool overflows: contentHeight > height + 1
            ScrollBar.vertical: ScrollBar { policy: scroller.overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
            ColumnLayout {
                id: scrolled
                // Room at the sides for the focus rings, which the clip would cut.
                x: 6
                y: 6
                width: scroller.width - 12 - (scroller.overflows ? 10 : 0)
                spacing: 12
                // Set to recover a controller found in its bootloader.
                Label {
                    objectName: "manualUpdatePreset"
                    visible: text !== ""
                    Layout.fillWidth: true
                    text: dialog.model.presetText
                    color: Theme.colors.primary
                    font.weight: Font.Medium
                    wrapMode: Text.Wrap
                }
                ManualUpdateLocalPage {
                    visible: dialog.model.tab === 0
                    Layout.fillWidth: true
                    model: dialog.model
                }
                ManualUpdateServerPage {
                    visible: dialog.model.tab === 1
                    Layout.fillWidth: true
                    model: dialog.model
                }
                PortSelector {
                    Layout.fillWidth: true
                    label: "Port"
                    names: dialog.model.ports.portNames
                    currentIndex: dialog.model.ports.portIndex
                    hint: dialog.model.ports.portHint
                    comboEnabled: dialog.model.ports.portEnabled
                    refreshEnabled: !dialog.model.busy
                    onChosen: (index) => dialog.model.selectPort(index)
                    onRefresh: dialog.model.refreshPorts()
                }
                RecoverySection {
                    visible: dialog.model.ports.recoveryVisible
                    Layout.fillWidth: true
                    model: dialog.model
                }
                Label {
                    Layout.fillWidth: true
                    text: "Ensure the product is powered on and connected via USB"
                    font.pixelSize: 12
                    color: Theme.colors.onSurfaceVariant
                    wrapMode: Text.Wrap
                }

                // The progress area.
                ColumnLayout {
                    visible: dialog.model.progressVisible
                    Layout.fillWidth: true
                    spacing: 4
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            objectName: "manualUpdateStatus"
                            Layout.fillWidth: true
                            text: dialog.model.statusText
                            color: dialog.model.result === ManualUpdateDialogModel.None ? Theme.colors.onSurface : dialog.outcomeColor
                            wrapMode: Text.Wrap
                        }
                        Label {
                            visible: dialog.model.busy && text !== ""
                            text: dialog.model.elapsedText
                            color: Theme.colors.onSurfaceVariant
                            font.pixelSize: 12
                        }
                    }
                    LinearProgress {
                        Layout.fillWidth: true
                        indeterminate: dialog.model.indeterminate
                        value: dialog.model.progress
                        color: dialog.outcomeColor
                        Accessible.name: "Progress"
                    }
                }
                // Why the last flash failed, as the flash command says it.
                Label {
                    objectName: "manualUpdateCause"
                    visible: text !== ""
                    Layout.fillWidth: true
                    text: dialog.model.causeText
                    color: Theme.colors.error
                    wrapMode: Text.Wrap
                }
                // A failed controller flash left it without firmware: what to do.
                Label {
                    objectName: "manualUpdateRecoveryAdvice"
                    visible: text !== ""
                    Layout.fillWidth: true
                    text: dialog.model.recoveryAdvice
                    color: Theme.colors.error
                    wrapMode: Text.Wrap
                }

            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            Item { Layout.fillWidth: true }
            FilledButton {
                visible: dialog.model.downloadLogVisible
                outlined: true
                text: "Download Log"
                onClicked: dialog.model.downloadLog()
            }
            FilledButton {
                visible: dialog.model.busy
                outlined: true
                text: "Abort"
                enabled: !dialog.model.closing
                onClicked: dialog.model.abort()
            }
            FilledButton {
                visible: dialog.model.recoverVisible
                outlined: true
                text: "Recover"
                glyph: "\ue869"
                onClicked: dialog.model.recover()
            }
            FilledButton {
                text: "Update"
                enabled: dialog.model.updateEnabled
                onClicked: dialog.model.update()
            }
        }
    }
    // Opened with the focus on its first choice, the current tab (Left/Right move between tabs).
    onOpened: tabs.itemAt(tabs.currentIndex).forceActiveFocus(InputMode.keyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
}
