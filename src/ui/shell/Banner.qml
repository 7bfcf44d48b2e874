import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvorine.Ui

// One notification: slides in from above, stays its duration or until closed, slides out.
Pane {
    id: banner
    property string message
    property int kind
    property int duration
    signal gone()

    width: parent ? parent.width : 0
    y: -height * (1 - shown)
    property real shown: 0
    padding: 12
    background: RaisedSurface {
        elevation: 6
        color: banner.kind === Notifications.Info ? Theme.colors.bannerInfo
               : banner.kind === Notifications.Warn ? Theme.colors.bannerWarning : Theme.colors.bannerError
    }
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message

    NumberAnimation on shown { id: slideIn; from: 0; to: 1; duration: 300; easing.type: Easing.OutCubic }
    NumberAnimation {
        id: slideOut
        target: banner; property: "shown"; to: 0; duration: 300; easing.type: Easing.InCubic
        onFinished: banner.gone()
    }
    Timer { id: timer; interval: banner.duration; running: true; onTriggered: banner.close() }

    function close() {
        if (slideOut.running || shown === 0 && !slideIn.running)
            return
        timer.stop()
        slideIn.stop()
        slideOut.start()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 12
        Label {
            text: banner.kind === Notifications.Info ? "\ue86c" : banner.kind === Notifications.Warn ? "\ue002" : "\ue000"
            font.family: Fonts.icons
            font.pixelSize: 20
            color: Theme.colors.onBanner
            Accessible.ignored: true
        }
        Label {
            objectName: "bannerMessage"
            Layout.fillWidth: true
            text: banner.message
            color: Theme.colors.onBanner
            font.pixelSize: 14
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }
        IconButton {
            glyph: "\ue5cd"
            tooltip: "Close notification"
            glyphSize: 18
            glyphColor: Qt.rgba(1, 1, 1, 0.7)
            onClicked: banner.close()
        }
    }
}
