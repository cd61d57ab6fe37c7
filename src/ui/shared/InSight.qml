import QtQuick
import Studymoat.UI

// Whether an item can be seen: it is shown, and no scrolling area around it has scrolled it out of
// its viewport. The binding reads every position on the way up, so it follows scrolling, resizing
// and layout changes by itself.
QtObject {
    required property Item item
    readonly property bool value: {
        if (!item || !item.visible)
            return false
        let top = 0
        for (let p = item; p.parent; p = p.parent) {
            top += p.y
            const area = p.parent
            if (area instanceof Flickable && (top + item.height <= 0 || top >= area.height))
                return false
        }
        return true
    }
}
