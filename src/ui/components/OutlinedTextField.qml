import QtQuick
import QtQuick.Controls
import Halvorine.Ui

// The one text field style of the tool: an outlined field (the current Material outlined text
// field, dense) with its placeholder inside; the outline turns primary and 2 px wide with the
// focus, error-coloured while `errorShown`; disabled, text and outline dim.
TextField {
    id: field
    property bool errorShown: false
    implicitHeight: 44
    topPadding: 10
    bottomPadding: 10
    leftPadding: 14
    rightPadding: 14
    color: Theme.colors.onSurface
    opacity: enabled ? 1 : 0.38
    placeholderTextColor: Theme.colors.onSurfaceVariant
    selectionColor: Theme.colors.primary
    selectedTextColor: Theme.colors.onPrimary
    background: Rectangle {
        implicitWidth: 160
        radius: 4
        color: "transparent"
        border.width: field.activeFocus ? 2 : 1
        border.color: field.errorShown ? Theme.colors.error
                      : field.activeFocus ? Theme.colors.primary
                      : field.hovered ? Theme.colors.onSurface : Theme.colors.outline
    }
}
