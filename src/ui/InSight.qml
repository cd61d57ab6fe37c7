import QtQuick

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
    // Whether a picture of the item is worth keeping in a layer of its own: it can be seen, and the
    // window is past its first frame. The first frame draws everything straight to the window: a layer
    // would add a pass and, on a software renderer's first launch, more programs to compile before
    // anything shows.
    readonly property bool layered: value && !(item.Window.window && item.Window.window.firstFramePending === true)
}
