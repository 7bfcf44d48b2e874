import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// The page of one connected product: header with Disconnect and Refresh, the release choice
// and the update button, the module list grouped by status, the connecting overlay, and the
// dialogs the page opens. Every rule is in the model.
Page {
    id: page
    objectName: "productPage"
    property ProductPageModel model
    // Opens the manual update dialog for "Recover" after a run left the controller without firmware.
    property ManualUpdateLauncher manualUpdate
    background: null

    Connections {
        target: page.model
        function onRecoverController(port) { if (page.manualUpdate) page.manualUpdate.openRecovery(port) }
    }

    // Banners appear below the product header and its buttons.
    readonly property real bannerTop: content.y + productHeader.y + productHeader.height + 8
    ColumnLayout {
        id: content
        // At most `maxWidth` wide, centred: on a wide screen a module's name and its status
        // stay close enough to be read together.
        readonly property real maxWidth: 1040
        anchors { top: parent.top; bottom: parent.bottom; horizontalCenter: parent.horizontalCenter; margins: 24 }
        width: Math.min(parent.width - 48, maxWidth)
        spacing: 12

        // Product header.
        RowLayout {
            id: productHeader
            spacing: 20
            Item {
                Layout.preferredWidth: 100
                Layout.preferredHeight: 100
                Rectangle { anchors.fill: parent; radius: 12; color: Qt.tint("#e8edf3", Qt.rgba(0.45, 0.49, 0.54, 0.55 * Theme.darkness)) }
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
                    font.family: Fonts.icons
                    font.pixelSize: 48
                    opacity: 0.4
                    Accessible.ignored: true
                }
            }
            ColumnLayout {
                spacing: 4
                Label { text: page.model.connectionLabel; color: Theme.colors.onSurfaceVariant }
                Label { text: page.model.productName; font.weight: Font.DemiBold; font.pixelSize: 20 }
                Label {
                    objectName: "disconnectionLabel"
                    visible: page.model.disconnected
                    text: page.model.disconnection
                    color: Theme.colors.error
                }
                RowLayout {
                    spacing: 12
                    FilledButton {
                        id: disconnectButton
                        outlined: true
                        text: "Disconnect"
                        onClicked: page.model.disconnectProduct()
                    }
                    SplitButton {
                        objectName: "refreshButton"
                        outlined: true
                        text: "Refresh"
                        mainEnabled: !page.model.connecting && !page.model.disconnected
                        menuEnabled: !page.model.connecting && !page.model.disconnected
                        menuTooltip: "Refresh options"
                        menuItems: ["Full Refresh"]
                        onClicked: page.model.refresh()
                        onMenuTriggered: page.model.fullRefresh()
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.colors.outlineVariant }

        // Release choice and update.
        Label { text: "Select Release"; font.weight: Font.DemiBold; font.pixelSize: 16 }
        RowLayout {
            spacing: 12
            ReleaseSelector {
                id: releaseSelector
                model: page.model.releaseSelector
                Layout.preferredWidth: 300
            }
            SplitButton {
                id: updateButton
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
        // Why the releases could not be loaded, with Retry; or, while a load takes long, that it
        // is still waiting.
        RowLayout {
            objectName: "releaseLoadFailure"
            visible: page.model.releaseSelector.failureText !== ""
            Layout.fillWidth: true
            spacing: 12
            Label {
                Layout.fillWidth: true
                text: page.model.releaseSelector.failureText
                textFormat: Text.PlainText
                color: Theme.colors.error
                wrapMode: Text.Wrap
            }
            FilledButton {
                id: retryButton
                outlined: true
                text: "Retry"
                glyph: "\ue5d5"
                onClicked: page.model.releaseSelector.retry()
            }
        }
        Label {
            objectName: "releaseWaiting"
            visible: text !== ""
            text: page.model.releaseSelector.waitingText
            color: Theme.colors.onSurfaceVariant
        }
        TextButton {
            id: notesLink
            leftPadding: 4
            rightPadding: 4
            implicitHeight: 28
            text: "release notes"
            underline: enabled
            enabled: page.model.releaseSelected
            onClicked: page.model.openReleaseNotes()
            HoverHandler { cursorShape: notesLink.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
        }

        // Module list.
        ScrollView {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            ScrollBar.vertical.policy: list.contentHeight > list.availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            ColumnLayout {
                width: list.availableWidth - 16
                spacing: 4
                Label {
                    visible: !page.model.hasRows
                    text: "No devices found"
                    color: Theme.colors.onSurfaceVariant
                    Layout.topMargin: 16
                    Layout.alignment: Qt.AlignHCenter
                }
                Repeater {
                    model: page.model.groups
                    ColumnLayout {
                        id: group
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            text: group.modelData.title
                            font.weight: Font.DemiBold
                            color: Theme.colors.primary
                            Layout.topMargin: 10
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Repeater {
                            model: group.modelData.rows
                            RowLayout {
                                id: row
                                required property var modelData
                                Layout.fillWidth: true
                                Layout.preferredHeight: 40
                                spacing: 8
                                TickBox {
                                    visible: page.model.advancedMode
                                    checked: row.modelData.ticked
                                    padding: 0
                                    Accessible.name: row.modelData.name
                                    onToggled: page.model.setTicked(row.modelData.projectId, checked)
                                }
                                Label { text: row.modelData.name; Layout.fillWidth: true; elide: Text.ElideRight }
                                Label {
                                    visible: text !== ""
                                    text: row.modelData.versions
                                    color: Theme.colors.onSurfaceVariant
                                    Accessible.description: row.modelData.name
                                }
                                StatusChip {
                                    text: row.modelData.chip
                                    colourName: row.modelData.colour
                                    tooltip: row.modelData.tooltip
                                    Accessible.description: row.modelData.name + ": " + row.modelData.tooltip
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The connecting overlay: nothing on the page can be used until it goes, by mouse or by
    // keyboard. It holds the focus and takes every key (Tab included); when it goes, the focus
    // returns to the control that had it.
    property Item focusBeforeOverlay: null
    // The overlay, the page's enabled state and the focus change together, in one handler: a key
    // that arrives right after the overlay goes finds the focus already back on its control.
    readonly property bool overlayShown: page.model.connecting
    onOverlayShownChanged: page.applyOverlay()
    Component.onCompleted: page.applyOverlay()
    function applyOverlay() {
        if (page.overlayShown) {
            if (overlay.visible)
                return
            const item = page.Window.activeFocusItem
            page.focusBeforeOverlay = item && item !== overlay && item.activeFocusOnTab ? item : null
            content.enabled = false
            overlay.visible = true
            overlay.forceActiveFocus()
            return
        }
        content.enabled = true
        const wasShown = overlay.visible
        overlay.visible = false
        if (wasShown)
            page.refocusAfterOverlay()
    }
    function refocusAfterOverlay() {
        const before = page.focusBeforeOverlay
        if (before && before.visible && before.enabled)
            before.forceActiveFocus(InputMode.keyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
        else
            page.focusPrimary()
    }
    // The page's first choice: Update when it can run, else the release selector, else Disconnect.
    function focusPrimary() {
        const primary = page.model.updateEnabled ? updateButton : releaseSelector.enabled ? releaseSelector : disconnectButton
        primary.forceActiveFocus(InputMode.keyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }
    Rectangle {
        id: overlay
        objectName: "connectingOverlay"
        anchors.fill: parent
        visible: false
        color: Qt.rgba(0, 0, 0, 0.54)
        focus: visible
        Keys.onPressed: (event) => event.accepted = true
        Keys.onShortcutOverride: (event) => event.accepted = event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab
        MouseArea { anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.AllButtons; onWheel: (w) => w.accepted = true }
        Pane {
            anchors.centerIn: parent
            padding: 24
            background: RaisedSurface { elevation: 6; radius: 12; color: Theme.colors.surfaceContainerHigh }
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
        onActiveChanged: if (!active && !page.model.connecting) page.focusPrimary()
    }
    Loader {
        onActiveChanged: if (!active) notesLink.forceActiveFocus(InputMode.keyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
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
