import QtQuick

// Scrolls `flickable` so that the control with the keyboard focus, when it lies inside `content`,
// is in view with `margin` around it (a control reached by Tab is never left out of sight).
Connections {
    id: reveal
    required property Flickable flickable
    required property Item content
    property real margin: 12

    target: flickable.Window.window
    function onActiveFocusItemChanged() {
        const view = reveal.flickable
        const item = view.Window.activeFocusItem
        if (!item || view.contentHeight <= view.height)
            return
        for (let p = item; p; p = p.parent) {
            if (p !== reveal.content)
                continue
            const top = item.mapToItem(view.contentItem, 0, 0).y - reveal.margin
            const bottom = top + item.height + 2 * reveal.margin
            if (top < view.contentY)
                view.contentY = Math.max(0, top)
            else if (bottom > view.contentY + view.height)
                view.contentY = Math.min(view.contentHeight - view.height, bottom - view.height)
            return
        }
    }
}
