import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The page of one connected product: header with Disconnect and Refresh, the release choice
// and the update button, the module list grouped by status, the connecting overlay, and the
// dialogs the page opens. Every rule is in the model.
Page {
    id: page
    objectName: "productPage"
    property var model
    background: null

    ColumnLayout {
        anchors { fill: parent; margins: 24 }
        spacing: 12

        // Product header.
        RowLayout {
            spacing: 20
            Item {
                Layout.preferredWidth: 100
                Layout.preferredHeight: 100
                Rectangle { anchors.fill: parent; radius: 12; color: "#e8edf3" }
                Image {
                    id: picture
                    anchors { fill: parent; margins: 6 }
                    source: page.model.imageSource
                    fillMode: Image.PreserveAspectFit
                    visible: status === Image.Ready
                    Accessible.role: Accessible.Graphic
                    Accessible.name: page.model.productName
                }
                Label {
                    anchors.centerIn: parent
                    visible: picture.status !== Image.Ready
                    text: "\ue3f4"
                    font.family: iconFontFamily
                    font.pixelSize: 48
                    opacity: 0.4
                    Accessible.ignored: true
                }
            }
            ColumnLayout {
                spacing: 4
                Label { text: "Connected to"; color: theme.colors.onSurfaceVariant }
                Label { text: page.model.productName; font.weight: Font.DemiBold; font.pixelSize: 20 }
                RowLayout {
                    spacing: 12
                    FilledButton {
                        outlined: true
                        text: "Disconnect"
                        onClicked: page.model.disconnectProduct()
                    }
                    SplitButton {
                        objectName: "refreshButton"
                        outlined: true
                        text: "Refresh"
                        mainEnabled: !page.model.connecting
                        menuEnabled: !page.model.connecting
                        menuTooltip: "Refresh options"
                        menuItems: ["Full Refresh"]
                        onClicked: page.model.refresh()
                        onMenuTriggered: page.model.fullRefresh()
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: theme.colors.outlineVariant }

        // Release choice and update.
        Label { text: "Select Release"; font.weight: Font.DemiBold; font.pixelSize: 16 }
        RowLayout {
            spacing: 12
            ReleaseSelector {
                model: page.model.releaseSelector
                Layout.preferredWidth: 300
            }
            SplitButton {
                objectName: "updateButton"
                text: page.model.updateLabel
                mainEnabled: page.model.updateEnabled
                tooltip: page.model.updateTooltip
                menuTooltip: "Update options"
                menuItems: [page.model.advancedMenuLabel]
                onClicked: page.model.startUpdate()
                onMenuTriggered: page.model.toggleAdvancedMode()
            }
        }
        Button {
            id: notesLink
            flat: true
            padding: 0
            leftPadding: 0
            implicitHeight: 24
            text: "release notes"
            enabled: page.model.releaseSelected
            Accessible.name: text
            onClicked: page.model.openReleaseNotes()
            contentItem: Label {
                text: notesLink.text
                font.underline: notesLink.enabled
                color: notesLink.enabled ? theme.colors.primary : theme.colors.onSurfaceVariant
                opacity: notesLink.enabled ? 1 : 0.6
                Accessible.ignored: true
            }
            background: null
            HoverHandler { cursorShape: notesLink.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
        }

        // Module list.
        ScrollView {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            ColumnLayout {
                width: list.availableWidth - 16
                spacing: 4
                Label {
                    visible: !page.model.hasRows
                    text: "No devices found"
                    color: theme.colors.onSurfaceVariant
                    Layout.topMargin: 16
                    Layout.alignment: Qt.AlignHCenter
                }
                Repeater {
                    model: page.model.groups
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        property var group: modelData
                        Label {
                            text: group.title
                            font.weight: Font.DemiBold
                            color: theme.colors.primary
                            Layout.topMargin: 10
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Repeater {
                            model: group.rows
                            RowLayout {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 40
                                spacing: 8
                                CheckBox {
                                    visible: page.model.advancedMode
                                    checked: modelData.ticked
                                    padding: 0
                                    Accessible.name: modelData.name
                                    onToggled: page.model.setTicked(modelData.projectId, checked)
                                }
                                Label { text: modelData.name; Layout.fillWidth: true; elide: Text.ElideRight }
                                StatusChip {
                                    text: modelData.chip
                                    colourName: modelData.colour
                                    tooltip: modelData.tooltip
                                    Accessible.description: modelData.name + ": " + modelData.tooltip
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The connecting overlay: nothing on the page can be used until it goes.
    Rectangle {
        objectName: "connectingOverlay"
        anchors.fill: parent
        visible: page.model.connecting
        color: Qt.rgba(0, 0, 0, 0.54)
        MouseArea { anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.AllButtons; onWheel: (w) => w.accepted = true }
        Pane {
            anchors.centerIn: parent
            padding: 24
            background: RaisedSurface { elevation: 6; radius: 12; color: theme.colors.surfaceContainerHigh }
            ColumnLayout {
                spacing: 16
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    running: page.model.connecting
                    Accessible.name: "Connecting"
                }
                Label { text: "Connecting..."; Layout.alignment: Qt.AlignHCenter }
            }
        }
    }

    Loader {
        active: page.model.progressDialog !== null
        sourceComponent: UpdateProgressDialog { model: page.model.progressDialog }
    }
    Loader {
        active: page.model.notesOpen
        sourceComponent: ReleaseNotesDialog {
            title: page.model.releaseName
            version: page.model.releaseVersion
            date: page.model.releaseDate
            notes: page.model.releaseNotes
            onClosed: page.model.closeReleaseNotes()
        }
    }
}
