import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// The release selector: an outlined button with the current choice that opens the panel of
// releases, beta releases with patch entry, and internal releases. Every rule is in the model.
// The panel is a focus scope: it takes the focus when it opens (on the chosen row), its tabs
// move with Left/Right, its rows with Up/Down, Enter or Space chooses, Escape closes it, and the
// focus comes back to the button.
Button {
    id: selector
    property ReleaseSelectorModel model
    objectName: "releaseSelector"
    // The panel was opened from the keyboard: its focus shows as a ring.
    property bool byKeyboard: false

    readonly property color tint: model.loadFailed ? Theme.colors.error : Theme.colors.onSurface
    enabled: model.enabled || model.panelOpen
    text: model.label
    implicitHeight: 44
    leftPadding: 14
    rightPadding: 10
    Accessible.name: model.label
    onClicked: toggle()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            if (!event.isAutoRepeat) {
                byKeyboard = true
                toggle()
            }
        }
    }
    function toggle() {
        const p = selector.mapToItem(null, 0, 0)
        model.togglePanel(p.x, p.y, width, height, selector.Window.height)
    }

    contentItem: RowLayout {
        spacing: 8
        opacity: selector.enabled ? 1 : 0.38
        Label {
            visible: selector.model.loadFailed
            text: "\ue000"
            font.family: Fonts.icons
            font.pixelSize: 16
            color: Theme.colors.error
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
            font.family: Fonts.icons
            font.pixelSize: 20
            color: selector.tint
            Accessible.ignored: true
        }
    }
    background: Rectangle {
        radius: 8
        readonly property real strength: selector.down ? 0.12 : selector.visualFocus ? 0.10 : selector.hovered ? 0.08 : 0
        color: Qt.rgba(Theme.colors.onSurface.r, Theme.colors.onSurface.g, Theme.colors.onSurface.b, strength)
        border.width: 1
        border.color: selector.model.loadFailed ? Theme.colors.error : Theme.colors.outline
        opacity: selector.enabled ? 1 : 0.6
        FocusRing { shown: selector.visualFocus; controlRadius: 8 }
    }

    // The panel over a transparent layer that closes it on a click outside.
    Popup {
        id: panel
        objectName: "releasePanel"
        parent: Overlay.overlay
        visible: selector.model.panelOpen
        modal: true
        dim: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        Overlay.modal: Item {}
        width: Math.min(420, (parent ? parent.width : 420) - 16)
        height: Math.min(420, panelColumn.implicitHeight + topPadding + bottomPadding,
                         (parent ? parent.height : 420) - 16)
        padding: 16
        function place() {
            if (!parent)
                return
            const p = selector.mapToItem(null, 0, 0)
            const at = selector.model.placePanel(p.x, p.y, selector.width, selector.height, width, height,
                                                 parent.width, parent.height)
            x = at.x
            y = at.y
        }
        onAboutToShow: place()
        onHeightChanged: if (visible) place()
        // At once, not after the opening transition: keys pressed meanwhile belong to the panel.
        onVisibleChanged: if (visible) panel.focusChosen()
        onClosed: {
            selector.model.closePanel()
            selector.forceActiveFocus(selector.byKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
            selector.byKeyboard = false
        }
        background: RaisedSurface { elevation: 8; radius: 12; color: Theme.colors.surfaceContainerHigh }

        readonly property int focusReason: selector.byKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason
        // The chosen row of the shown tab, else its first row, else the tab itself.
        function focusChosen() {
            const list = pages.currentIndex === 0 ? releaseList : pages.currentIndex === 2 ? internalList : betaTab.list
            if (!list || !list.focusRow(-1, focusReason))
                tabFocus(tabs.currentIndex)
        }
        function tabFocus(index) {
            const tab = tabs.itemAt(index)
            if (tab)
                tab.forceActiveFocus(focusReason)
        }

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
                    TabItem {
                        id: tab
                        required property int index
                        required property string modelData
                        text: modelData
                        onClicked: selector.model.currentTab = tab.index
                        onMoved: (step) => {
                            const next = Math.max(0, Math.min(tabs.count - 1, tab.index + step))
                            selector.model.currentTab = next
                            panel.tabFocus(next)
                        }
                        Keys.onDownPressed: panel.focusChosen()
                    }
                }
            }
            ScrollView {
                id: scroll
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Sized to the tab shown now, not the tallest one.
                readonly property Item shown: pages.children[pages.currentIndex] || null
                Layout.preferredHeight: Math.min(contentHeight, 280)
                contentWidth: availableWidth
                contentHeight: shown ? shown.implicitHeight : 0
                clip: true
                StackLayout {
                    id: pages
                    width: scroll.availableWidth
                    currentIndex: selector.model.currentTab
                    ReleaseList {
                        id: releaseList
                        rows: selector.model.releaseRows
                        emptyText: "No releases available."
                        onChosen: (i) => selector.model.choose("release", i)
                        onLeftTop: panel.tabFocus(tabs.currentIndex)
                    }
                    BetaTab { id: betaTab; model: selector.model; onLeftTop: panel.tabFocus(tabs.currentIndex) }
                    ReleaseList {
                        id: internalList
                        rows: selector.model.internalRows
                        emptyText: "No releases available."
                        onChosen: (i) => selector.model.choose("internal", i)
                        onLeftTop: panel.tabFocus(tabs.currentIndex)
                    }
                }
            }
        }
    }
}
