import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// The selected release's notes: name, version and date, and the notes as Markdown; a click
// outside closes it.
Popup {
    id: dialog
    property string title
    property string version
    property string date
    property string notes

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(680, parent.width - 48)
    height: Math.min(520, parent.height - 48, column.implicitHeight + topPadding + bottomPadding)
    modal: true
    focus: true
    visible: true
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: Rectangle { color: "#8c000000" }
    background: Rectangle { radius: 12; color: Theme.colors.surfaceContainerHigh }

    contentItem: ColumnLayout {
        id: column
        spacing: 10
        RowLayout {
            Label { text: dialog.title; font.pixelSize: 20; font.weight: Font.DemiBold; Layout.fillWidth: true; elide: Text.ElideRight }
            IconButton { glyph: "\ue5cd"; tooltip: "Close"; onClicked: dialog.close() }
        }
        RowLayout {
            spacing: 6
            Label { text: "\ue54e"; font.family: Fonts.icons; font.pixelSize: 16; color: Theme.colors.onSurfaceVariant; Accessible.ignored: true }
            Label { text: dialog.version; color: Theme.colors.onSurfaceVariant }
            Label { text: "\ue878"; font.family: Fonts.icons; font.pixelSize: 16; color: Theme.colors.onSurfaceVariant; Layout.leftMargin: 12; Accessible.ignored: true }
            Label { text: dialog.date; color: Theme.colors.onSurfaceVariant }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.colors.outlineVariant }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: notesText.implicitHeight
            contentWidth: availableWidth
            clip: true
            TextEdit {
                id: notesText
                width: parent.width
                // In Markdown "_text_" is emphasis (italics); Qt's reader would underline it.
                // Headings are drawn as bold lines, never larger than the dialog's title.
                text: dialog.notes.replace(/(^|[^\w_])_([^_\n]+)_(?=[^\w_]|$)/g, "$1*$2*")
                                  .replace(/^#{1,6}[ \t]+(.+?)[ \t#]*$/gm, "**$1**")
                textFormat: TextEdit.MarkdownText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme.colors.onSurface
                selectionColor: Theme.colors.primaryContainer
                selectedTextColor: Theme.colors.onPrimaryContainer
                font.pixelSize: 14
                Accessible.role: Accessible.StaticText
                Accessible.name: getText(0, length)
            }
        }
    }
}
