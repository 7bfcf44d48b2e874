import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The first screen: header, the detected products and the scan button, the footer; and the
// dialogs the home page model opens.
Page {
    id: page
    objectName: "homePage"
    background: null

    header: Item {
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
                    opacity: 1 - theme.darkness
                    visible: opacity > 0
                }
                Image {
                    anchors.fill: parent
                    source: "qrc:/halvorine/assets/images/badge_dark.png"
                    sourceSize.height: 64
                    fillMode: Image.PreserveAspectFit
                    opacity: theme.darkness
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
                visible: homePage.internalMode
                text: "Internal Mode"
                color: Material.color(Material.Orange)
                font.weight: Font.DemiBold
            }
        }
        IconButton {
            objectName: "themeToggle"
            anchors { right: parent.right; rightMargin: 16; verticalCenter: headerColumn.verticalCenter }
            glyph: theme.toggleIcon
            tooltip: theme.toggleTooltip
            onClicked: theme.toggle()
        }
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 1
            color: theme.colors.outlineVariant
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, implicitWidth)
        spacing: 12

        ListView {
            id: cards
            objectName: "productCards"
            visible: homePage.hasProducts
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(contentWidth, page.width - 48)
            Layout.preferredHeight: 272
            Layout.bottomMargin: 16
            orientation: ListView.Horizontal
            spacing: 16
            clip: true
            model: homePage.products
            delegate: ProductCard {
                name: modelData.displayName
                imageSource: modelData.image
                onConnect: homePage.connectProduct(index)
            }
            ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
        }
        FilledButton {
            objectName: "scanButton"
            Layout.alignment: Qt.AlignHCenter
            text: homePage.scanButtonLabel
            font.pixelSize: 16
            leftPadding: 32; rightPadding: 32
            implicitHeight: 52
            onClicked: homePage.openScanningDialog()
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "or"
            color: theme.colors.secondary
        }
        // Opens the manual update dialog.
        Button {
            Layout.alignment: Qt.AlignHCenter
            text: "Manual Update"
            flat: true
            font.capitalization: Font.MixedCase
            onClicked: manualUpdate.open()
        }
    }

    footer: Item {
        implicitHeight: 48
        RowLayout {
            anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
            Item { Layout.fillWidth: true; Layout.preferredWidth: 1 }
            Button {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                flat: true
                text: "Having trouble finding your device?"
                font.underline: true
                font.capitalization: Font.MixedCase
                onClicked: homePage.openHelp()
            }
            Item {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                Label {
                    objectName: "versionLabel"
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    text: homePage.versionLabel
                    font.pixelSize: 12
                    color: theme.colors.onSurfaceVariant
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    TapHandler { onTapped: homePage.tapVersion() }
                }
            }
        }
    }

    Loader {
        active: homePage.scanning !== null
        sourceComponent: ScanningDialog { model: homePage.scanning }
    }
    Loader {
        active: homePage.updateRequired !== null
        sourceComponent: UpdateRequiredDialog { model: homePage.updateRequired }
    }
    Loader {
        active: homePage.internalKey !== null
        sourceComponent: InternalKeyDialog {
            model: homePage.internalKey
            onClosed: homePage.closeInternalKeyDialog()
        }
    }
    Loader {
        active: manualUpdate.dialog !== null
        sourceComponent: ManualUpdateDialog { model: manualUpdate.dialog }
    }
}
