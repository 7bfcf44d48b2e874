import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// The Beta tab: the opt-in view, or the list of beta and unlocked patch releases with the patch entry.
ColumnLayout {
    id: tab
    property ReleaseSelectorModel model
    // The list of beta and patch rows (the panel focuses its chosen row when it opens).
    readonly property var list: tab.model.betaUser ? betaList : null
    signal leftTop()
    spacing: 8

    // Opt-in view.
    ColumnLayout {
        visible: !tab.model.betaUser
        Layout.fillWidth: true
        spacing: 10
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: "Beta releases give you early access to the most recent firmware. Beta firmware is lightly tested and released with no guarantees. Use at your own risk. You can downgrade to stable firmware at any point. By using beta firmware you accept these risks."
            font.italic: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        FilledButton {
            Layout.alignment: Qt.AlignHCenter
            outlined: true
            text: "Join beta program"
            onClicked: tab.model.joinBeta()
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "You can leave at any time"
            font.pixelSize: 12
            color: Theme.colors.onSurfaceVariant
        }
    }

    // List view.
    ColumnLayout {
        visible: tab.model.betaUser
        Layout.fillWidth: true
        spacing: 6
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Beta releases are lightly tested. Use at your own risk"
            font.italic: true
            font.pixelSize: 12
        }
        ReleaseList {
            id: betaList
            Layout.fillWidth: true
            rows: tab.model.betaRows
            emptyText: "No beta releases available."
            onChosen: (i) => tab.model.choose("beta", i)
            onLeftTop: tab.leftTop()
        }
        RowLayout {
            Layout.fillWidth: true
            FilledButton {
                outlined: true
                leftPadding: 14; rightPadding: 14
                text: tab.model.patchEntryShown ? "Hide Patch Entry" : "Enter Patch ID"
                onClicked: tab.model.togglePatchEntry()
            }
            Item { Layout.fillWidth: true }
            TextButton {
                text: "Leave Beta Program"
                onClicked: tab.model.leaveBeta()
            }
        }
        ColumnLayout {
            visible: tab.model.patchEntryShown
            Layout.fillWidth: true
            spacing: 6
            Label {
                Layout.fillWidth: true
                text: "Patch IDs are issued by customer support to assist with service calls. Disregard if you do not have a patch ID."
                font.pixelSize: 12
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                OutlinedTextField {
                    id: field
                    Layout.fillWidth: true
                    errorShown: tab.model.errorText !== ""
                    placeholderText: "patch-1234abcd"
                    enabled: !tab.model.busy
                    Accessible.name: "Patch ID"
                    onAccepted: tab.model.addPatch(text)
                    Connections {
                        target: tab.model
                        function onPatchAccepted() { field.clear() }
                    }
                }
                FilledButton {
                    id: add
                    // The field's height, edge to edge: the two read as one row.
                    implicitHeight: field.implicitHeight
                    topInset: 0
                    bottomInset: 0
                    leftPadding: 16; rightPadding: 16
                    enabled: !tab.model.busy
                    text: tab.model.busy ? "" : "Add Patch"
                    Accessible.name: "Add Patch"
                    onClicked: tab.model.addPatch(field.text)
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: tab.model.busy
                        running: visible
                        width: 20; height: 20
                        padding: 0
                        Material.accent: "white"
                        Accessible.ignored: true
                    }
                }
            }
            Label {
                visible: tab.model.errorText !== ""
                text: tab.model.errorText
                color: Theme.colors.error
                font.pixelSize: 12
            }
            Label {
                visible: tab.model.confirmationText !== ""
                text: tab.model.confirmationText
                color: Theme.colors.primary
                font.pixelSize: 12
            }
        }
    }
}
