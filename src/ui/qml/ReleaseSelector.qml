import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The release selector: an outlined button with the current choice that opens the panel of
// releases, beta releases with patch entry, and internal releases. Every rule is in the model.
Button {
    id: selector
    property var model
    objectName: "releaseSelector"

    readonly property color tint: model.loadFailed ? theme.colors.error : theme.colors.onSurface
    enabled: model.enabled || model.panelOpen
    text: model.label
    implicitHeight: 44
    leftPadding: 14
    rightPadding: 10
    Accessible.name: model.label
    onClicked: {
        const p = selector.mapToItem(null, 0, 0)
        model.togglePanel(p.x, p.y, width, height, selector.Window.height)
    }

    contentItem: RowLayout {
        spacing: 8
        Label {
            visible: selector.model.loadFailed
            text: "\ue000"
            font.family: iconFontFamily
            font.pixelSize: 16
            color: theme.colors.error
            Accessible.ignored: true
        }
        BusyIndicator {
            visible: selector.model.loading
            running: visible
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            padding: 0
            Accessible.ignored: true
        }
        Label {
            text: selector.model.label
            color: selector.tint
            font.weight: Font.Medium
            Layout.fillWidth: true
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        Label {
            text: selector.model.panelOpen ? "\ue316" : "\ue313"
            font.family: iconFontFamily
            font.pixelSize: 20
            color: selector.tint
            Accessible.ignored: true
        }
    }
    background: Rectangle {
        radius: 8
        color: selector.down ? theme.colors.surfaceVariant : "transparent"
        border.width: 1
        border.color: selector.model.loadFailed ? theme.colors.error : theme.colors.outline
        opacity: selector.enabled ? 1 : 0.6
    }

    // The panel over a transparent layer that closes it on a click outside.
    Popup {
        id: panel
        objectName: "releasePanel"
        parent: Overlay.overlay
        visible: selector.model.panelOpen
        modal: true
        dim: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        Overlay.modal: Item {}
        width: 420
        height: Math.min(420, panelColumn.implicitHeight + topPadding + bottomPadding)
        padding: 16
        onAboutToShow: {
            const p = selector.mapToItem(null, 0, 0)
            const at = selector.model.placePanel(p.x, p.y, selector.width, selector.height, width, height)
            x = at.x
            y = at.y
        }
        onClosed: selector.model.closePanel()
        background: RaisedSurface { elevation: 8; radius: 12; color: theme.colors.surfaceContainerHigh }

        contentItem: ColumnLayout {
            id: panelColumn
            spacing: 8
            RowLayout {
                Label { text: "Select a firmware package"; font.weight: Font.DemiBold; Layout.fillWidth: true }
                IconButton { glyph: "\ue5cd"; glyphSize: 20; tooltip: "Close"; onClicked: selector.model.closePanel() }
            }
            TabBar {
                id: tabs
                Layout.fillWidth: true
                currentIndex: selector.model.currentTab
                onCurrentIndexChanged: selector.model.currentTab = currentIndex
                background: null
                Repeater {
                    model: selector.model.tabs
                    TabButton { text: modelData; font.capitalization: Font.MixedCase }
                }
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: Math.min(contentHeight, 280)
                contentWidth: availableWidth
                clip: true
                StackLayout {
                    width: parent.width
                    currentIndex: selector.model.currentTab
                    ReleaseList { rows: selector.model.releaseRows; emptyText: "No releases available."; onChosen: (i) => selector.model.choose("release", i) }
                    BetaTab { model: selector.model }
                    ReleaseList { rows: selector.model.internalRows; emptyText: "No releases available."; onChosen: (i) => selector.model.choose("internal", i) }
                }
            }
        }
    }
}
