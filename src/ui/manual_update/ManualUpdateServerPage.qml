import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvorine.Ui

// The Server tab: the product, its release, the target and the firmware it gets.
ColumnLayout {
    id: page
    required property ManualUpdateDialogModel model
    spacing: 8

    Label { text: "Product"; font.pixelSize: 13; font.weight: Font.Medium }
    OutlinedComboBox {
        id: product
        placeholder: "Select a product"
        Layout.fillWidth: true
        model: page.model.server.productNames
        currentIndex: page.model.server.productIndex
        displayText: currentIndex < 0 ? "" : currentText
        enabled: !page.model.busy
        onActivated: (index) => page.model.selectProduct(index)
        Accessible.name: "Product"
    }
    Label { text: "Release"; font.pixelSize: 13; font.weight: Font.Medium }
    Rectangle {
        visible: page.model.server.releaseSelector === null
        Layout.fillWidth: true
        Layout.preferredHeight: 44
        radius: 4
        color: "transparent"
        border.color: Theme.colors.outlineVariant
        Label {
            anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
            text: "Select a product first"
            color: Theme.colors.onSurfaceVariant
        }
    }
    Loader {
        active: page.model.server.releaseSelector !== null
        visible: active
        Layout.fillWidth: true
        sourceComponent: ReleaseSelector {
            model: page.model.server.releaseSelector
            enabled: (model.enabled || model.panelOpen) && !page.model.busy
        }
    }
    Label { text: "Target"; font.pixelSize: 13; font.weight: Font.Medium }
    OutlinedComboBox {
        id: target
        placeholder: "Select a target"
        Layout.fillWidth: true
        model: page.model.server.targetNames
        currentIndex: page.model.server.targetIndex
        enabled: page.model.server.targetEnabled
        onActivated: (index) => page.model.selectServerTarget(index)
        Accessible.name: "Target"
    }
    Label {
        visible: page.model.server.firmwareText !== ""
        text: page.model.server.firmwareText
        font.pixelSize: 12
        color: Theme.colors.onSurfaceVariant
    }
}
