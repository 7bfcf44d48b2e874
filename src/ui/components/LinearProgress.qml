import QtQuick
import QtQuick.Controls
import Halvorine.Ui

// A linear progress indicator: a 6 px track with rounded ends and the indicator in `color`;
// indeterminate, a segment runs across it. Plain rectangles, drawn alike by every renderer.
ProgressBar {
    id: bar
    property color color: Theme.colors.primary
    implicitHeight: 6
    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 6
        radius: 3
        color: Theme.colors.surfaceVariant
    }
    contentItem: Item {
        implicitWidth: 200
        implicitHeight: 6
        Rectangle {
            visible: !bar.indeterminate
            width: Math.max(height, bar.visualPosition * parent.width)
            height: parent.height
            radius: 3
            color: bar.color
            opacity: bar.visualPosition > 0 ? 1 : 0
        }
        Item {
            id: run
            anchors.fill: parent
            visible: bar.indeterminate
            property real head: 0
            readonly property real length: width * 0.35
            NumberAnimation on head {
                running: bar.indeterminate && bar.visible
                from: 0; to: 1; duration: 1500; loops: Animation.Infinite
            }
            Rectangle {
                readonly property real start: -run.length + run.head * (run.width + run.length)
                x: Math.max(0, start)
                width: Math.max(0, Math.min(run.width, start + run.length) - x)
                height: parent.height
                radius: 3
                color: bar.color
            }
        }
    }
}
