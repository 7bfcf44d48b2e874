import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// The first screen: header, the detected products and the scan button, the footer; and the
// dialogs the home page model opens.
Page {
    id: page
    objectName: "homePage"
    background: null
    required property HomePageModel model
    required property ManualUpdateLauncher manualUpdate

    // Header, centre and footer are children of the page in reading order, so Tab goes from the
    // header down (a page's header and footer properties would put them after the centre).
    // Banners appear below the header.
    readonly property real bannerTop: headerBar.height
    Item {
        id: headerBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: implicitHeight
        implicitHeight: headerColumn.implicitHeight + 25
        ColumnLayout {
            id: headerColumn
            anchors { top: parent.top; topMargin: 12; horizontalCenter: parent.horizontalCenter }
            spacing: 4
            // The two themes' badges cross-fade as the theme switches.
            Item {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredHeight: 32
                Layout.preferredWidth: lightBadge.implicitWidth
                Accessible.name: "Halvorine"
                Accessible.role: Accessible.Graphic
                Image {
                    id: lightBadge
                    anchors.fill: parent
                    source: "qrc:/halvorine/assets/images/badge.png"
                    sourceSize.height: 64
                    fillMode: Image.PreserveAspectFit
                    opacity: 1 - Theme.darkness
                    visible: opacity > 0
                }
                Image {
                    anchors.fill: parent
                    source: "qrc:/halvorine/assets/images/badge_dark.png"
                    sourceSize.height: 64
                    fillMode: Image.PreserveAspectFit
                    opacity: Theme.darkness
                    visible: opacity > 0
                }
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "UPDATE TOOL"
                font.weight: Font.DemiBold
                font.letterSpacing: 2
                font.pixelSize: 16
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                visible: page.model.internalMode
                text: "Internal Mode"
                color: Theme.colors.warning
                font.weight: Font.DemiBold
            }
        }
        IconButton {
            objectName: "themeToggle"
            anchors { right: parent.right; rightMargin: 16; verticalCenter: headerColumn.verticalCenter }
            glyph: Theme.toggleIcon
            tooltip: Theme.toggleTooltip
            onClicked: Theme.toggle()
        }
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    // The centre scrolls when the window (or the room the developer panel leaves) is too short for
    // it, rather than running under the header or the footer.
    Flickable {
        id: centre
        anchors { left: parent.left; right: parent.right; top: headerBar.bottom; bottom: footerBar.top }
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, centreColumn.implicitHeight + 16)
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        ScrollBar.vertical: ScrollBar { policy: centre.contentHeight > centre.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
        // A control reached by Tab is scrolled into view.
        Connections {
            target: centre.Window.window
            function onActiveFocusItemChanged() {
                const item = centre.Window.activeFocusItem
                for (let p = item; p; p = p.parent) {
                    if (p !== centreColumn)
                        continue
                    const top = item.mapToItem(centre.contentItem, 0, 0).y - 12
                    const bottom = top + item.height + 24
                    if (top < centre.contentY)
                        centre.contentY = Math.max(0, top)
                    else if (bottom > centre.contentY + centre.height)
                        centre.contentY = Math.min(centre.contentHeight - centre.height, bottom - centre.height)
                    return
                }
            }
        }
    ColumnLayout {
        id: centreColumn
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, implicitWidth)
        spacing: 12

        ListView {
            id: cards
            objectName: "productCards"
            visible: page.model.hasProducts
            Layout.alignment: Qt.AlignHCenter
            // Margins inside the clipped list leave room for the cards' shadows and focus rings.
            Layout.preferredWidth: Math.min(contentWidth + leftMargin + rightMargin, centre.width - 48)
            Layout.preferredHeight: 260 + topMargin + bottomMargin
            Layout.bottomMargin: 8
            leftMargin: 10
            rightMargin: 10
            topMargin: 8
            bottomMargin: 12
            orientation: ListView.Horizontal
            spacing: 16
            clip: true
            model: page.model.products
            delegate: ProductCard {
                id: card
                required property int index
                required property var modelData
                Component.onCompleted: {
                    if (index === 0 && page.focusFirstCard) {
                        page.focusFirstCard = false
                        page.refocus(card.connectButton)
                    }
                }
                name: modelData.displayName
                imageSource: modelData.image
                onConnect: page.model.connectProduct(card.index)
            }
            ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
        }
        FilledButton {
            id: scanButton
            objectName: "scanButton"
            Layout.alignment: Qt.AlignHCenter
            // Connect on a card is the primary action once products are found.
            outlined: page.model.hasProducts
            text: page.model.scanButtonLabel
            font.pixelSize: 16
            leftPadding: 32; rightPadding: 32
            implicitHeight: 52
            onClicked: page.model.openScanningDialog()
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "or"
            color: Theme.colors.secondary
        }
        // Opens the manual update dialog.
        FilledButton {
            id: manualButton
            objectName: "manualUpdateButton"
            Layout.alignment: Qt.AlignHCenter
            outlined: true
            glyph: "\ue9fc"
            text: "Manual Update"
            Accessible.name: text
            onClicked: page.manualUpdate.open()
        }
    }

    }

    Item {
        id: footerBar
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 48
        RowLayout {
            anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
            Item { Layout.fillWidth: true; Layout.preferredWidth: 1 }
            Item {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                TextButton {
                    anchors.centerIn: parent
                    text: "Having trouble finding your device?"
                    underline: true
                    textColor: Theme.colors.onSurfaceVariant
                    onClicked: page.model.openHelp()
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                Label {
                    objectName: "versionLabel"
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    text: page.model.versionLabel
                    font.pixelSize: 12
                    color: Theme.colors.onSurfaceVariant
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    TapHandler { onTapped: page.model.tapVersion() }
                }
            }
        }
    }

    // The focus goes back to the control that opened a dialog when it closes (the ring shows
    // for keyboard users).
    property bool focusFirstCard: false
    function refocus(control) {
        control.forceActiveFocus(InputMode.keyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }
    // "Recover" beside a controller found in its bootloader opens the manual update's recovery.
    Connections {
        target: page.model.scanning
        function onRecoverRequested(port) { page.manualUpdate.openRecovery(port) }
    }
    Loader {
        active: page.model.scanning !== null
        sourceComponent: ScanningDialog { model: page.model.scanning }
        // After a scan the first card's Connect takes the focus, once the card exists.
        onActiveChanged: {
            // "Recover" opened the manual update dialog, which keeps the focus.
            if (active || page.manualUpdate.dialog !== null)
                return
            page.focusFirstCard = true
            Qt.callLater(() => {
                const card = cards.itemAtIndex(0)
                if (!page.focusFirstCard)
                    return
                page.refocus(card ? card.connectButton : scanButton)
                page.focusFirstCard = !card
            })
        }
    }
    Loader {
        active: page.model.updateRequired !== null
        sourceComponent: UpdateRequiredDialog { model: page.model.updateRequired }
    }
    Loader {
        active: page.model.internalKey !== null
        sourceComponent: InternalKeyDialog {
            model: page.model.internalKey
            onClosed: page.model.closeInternalKeyDialog()
        }
        onActiveChanged: if (!active) page.refocus(scanButton)
    }
    Loader {
        active: page.manualUpdate.dialog !== null
        sourceComponent: ManualUpdateDialog { model: page.manualUpdate.dialog }
        onActiveChanged: if (!active) page.refocus(manualButton)
    }
}
