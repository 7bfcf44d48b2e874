import QtQuick
import QtQuick.Controls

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
    color: theme.colors.onSurface
    opacity: enabled ? 1 : 0.38
    placeholderTextColor: theme.colors.onSurfaceVariant
    selectionColor: theme.colors.primary
    selectedTextColor: theme.colors.onPrimary
    background: Rectangle {
        implicitWidth: 160
        radius: 4
        color: "transparent"
        border.width: field.activeFocus ? 2 : 1
        border.color: field.errorShown ? theme.colors.error
                      : field.activeFocus ? theme.colors.primary
                      : field.hovered ? theme.colors.onSurface : theme.colors.outline
    }
}
