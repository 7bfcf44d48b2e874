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
        model: page.model.productNames
        currentIndex: page.model.productIndex
        displayText: currentIndex < 0 ? "" : currentText
        enabled: !page.model.busy
        onActivated: (index) => page.model.selectProduct(index)
        Accessible.name: "Product"
    }
    Label { text: "Release"; font.pixelSize: 13; font.weight: Font.Medium }
    Rectangle {
        visible: page.model.releaseSelector === null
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
        active: page.model.releaseSelector !== null
        visible: active
        Layout.fillWidth: true
        sourceComponent: ReleaseSelector {
            model: page.model.releaseSelector
            enabled: (model.enabled || model.panelOpen) && !page.model.busy
        }
    }
    Label { text: "Target"; font.pixelSize: 13; font.weight: Font.Medium }
    OutlinedComboBox {
        id: target
        placeholder: "Select a target"
        Layout.fillWidth: true
        model: page.model.serverTargetNames
        currentIndex: page.model.serverTargetIndex
        enabled: page.model.serverTargetEnabled
        onActivated: (index) => page.model.selectServerTarget(index)
        Accessible.name: "Target"
    }
    Label {
        visible: page.model.firmwareText !== ""
        text: page.model.firmwareText
        font.pixelSize: 12
        color: Theme.colors.onSurfaceVariant
    }
}
