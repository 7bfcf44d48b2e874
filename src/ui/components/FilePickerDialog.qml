import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Halvorine.Ui

// The application's own single-file picker (the stock Quick file dialog draws no background
// under the software renderer): a path field, the folder's sub-folders and matching files, Up,
// Cancel and Open. Answers the file picker it was opened for.
DialogFrame {
    id: picker
    required property QmlFilePicker request
    title: request.title
    width: 560
    z: 100

    function openPath() {
        const text = pathField.text.trim()
        if (text === "")
            return
        request.picked(text.startsWith("file:") ? text : "file://" + text)
    }

    ColumnLayout {
        width: parent.width
        spacing: 8

        Label { text: picker.request.title; font.pixelSize: 18; font.weight: Font.DemiBold }
        RowLayout {
            Layout.fillWidth: true
            IconButton {
                glyph: "\ue5d8"
                tooltip: "Up"
                onClicked: folders.folder = folders.parentFolder
            }
            Label {
                Layout.fillWidth: true
                text: decodeURIComponent(folders.folder.toString().replace("file://", ""))
                elide: Text.ElideLeft
                color: Theme.colors.onSurfaceVariant
            }
        }
        ListView {
            id: entries
            Layout.fillWidth: true
            Layout.preferredHeight: 260
            clip: true
            // Reached by Tab: Up and Down move through the entries, Enter opens a folder or takes
            // a file's path.
            activeFocusOnTab: true
            keyNavigationEnabled: true
            highlightMoveDuration: 0
            highlight: Rectangle { visible: entries.activeFocus; radius: 4; color: Theme.colors.primary; opacity: 0.16 }
            function activate() {
                const entry = entries.itemAtIndex(entries.currentIndex)
                if (!entry)
                    return
                if (entry.fileIsDir)
                    folders.folder = entry.fileUrl
                else
                    pathField.text = entry.filePath
            }
            Keys.onReturnPressed: entries.activate()
            Keys.onEnterPressed: entries.activate()
            Keys.onSpacePressed: entries.activate()
            model: FolderListModel {
                id: folders
                folder: "file://" + picker.request.startFolder
                nameFilters: picker.request.patterns
                showDirsFirst: true
                showDotAndDotDot: false
                caseSensitive: false
            }
            delegate: ItemDelegate {
                id: entry
                background: StateLayer { control: entry; radius: 4 }
                required property string fileName
                required property string filePath
                required property url fileUrl
                required property bool fileIsDir
                width: entries.width
                height: 36
                text: (fileIsDir ? "\ue2c7  " : "\ue24d  ") + fileName
                font.family: Fonts.icons + ", " + Qt.application.font.family
                Accessible.name: fileName
                onClicked: fileIsDir ? folders.folder = fileUrl : pathField.text = filePath
                onDoubleClicked: if (!fileIsDir) picker.request.picked(fileUrl)
            }
            ScrollBar.vertical: ScrollBar {}
        }
        OutlinedTextField {
            id: pathField
            objectName: "filePath"
            Layout.fillWidth: true
            placeholderText: "File path"
            Accessible.name: "File path"
            selectByMouse: true
            onAccepted: picker.openPath()
        }
    }
    actions: [
        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: picker.request.patterns.join(" ")
                font.pixelSize: 12
                color: Theme.colors.onSurfaceVariant
            }
            FilledButton { text: "Cancel"; outlined: true; onClicked: picker.request.cancelled() }
            FilledButton { text: "Open"; enabled: pathField.text.trim() !== ""; onClicked: picker.openPath() }
        }
    ]
    // Opened with the focus in the path field, so a typed path is kept.
    onOpened: pathField.forceActiveFocus(InputMode.keyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
}
