import QtQuick
import Studymoat.UI

// A part of a page that changes every second or so: a running clock, its progress, the idle time.
// The window keeps everything else in one picture that is drawn again only when something in it
// changes (see ContentView); a live part is drawn above that picture instead, over this
// placeholder, so a new value costs only its own pixels and not the whole window.
//
// The placeholder takes the part's place in the layout (its implicit size is its first item's,
// unless set); the part's items are laid in a frame of the placeholder's size and position, which
// follows it through layout changes, scrolling and resizing, is cut off at the edges of the
// scrolling area around it, and is shown only while the placeholder is. Without a window layer
// above it (a page shown on its own) the frame simply stays inside the placeholder.
Item {
    id: part
    default property alias content: frame.data

    implicitWidth: frame.children.length > 0 ? frame.children[0].implicitWidth : 0
    implicitHeight: frame.children.length > 0 ? frame.children[0].implicitHeight : 0

    // The window layer the part is drawn on: offered by an item around it as "liveLayer".
    readonly property Item host: {
        for (let p = part.parent; p; p = p.parent) {
            if (p.liveLayer !== undefined)
                return p.liveLayer
        }
        return null
    }
    // The nearest scrolling area around the placeholder.
    readonly property Item area: {
        if (!host)
            return null
        for (let p = part.parent; p && p !== host.parent; p = p.parent) {
            if (p instanceof Flickable)
                return p
        }
        return null
    }
    // Where an item's top-left corner lies on the host. Every position and parent on the way up is
    // read, so the binding is evaluated again whenever any of them changes (scrolling too); the
    // mapping itself also takes transforms into account.
    function placeOf(item) {
        for (let p = item; p && p !== host.parent; p = p.parent) {
            void p.x
            void p.y
        }
        return item.mapToItem(host, 0, 0)
    }
    readonly property point place: host ? placeOf(part) : Qt.point(0, 0)
    readonly property rect viewport: {
        if (!host)
            return Qt.rect(0, 0, part.width, part.height)
        if (!area)
            return Qt.rect(0, 0, host.width, host.height)
        const corner = placeOf(area)
        return Qt.rect(corner.x, corner.y, area.width, area.height)
    }
    // The opacity of everything around the placeholder, which the frame no longer inherits.
    readonly property real outerOpacity: {
        let product = 1
        for (let p = part.parent; host && p && p !== host.parent; p = p.parent)
            product *= p.opacity
        return product
    }

    Item {
        id: clipper
        parent: part.host ? part.host : part
        x: part.viewport.x
        y: part.viewport.y
        width: part.viewport.width
        height: part.viewport.height
        clip: part.area !== null && part.area.clip
        opacity: part.outerOpacity
        // Shown with the placeholder, wherever it is scrolled: the clip cuts off what is out of the
        // area, and the part's items stay visible for whatever looks for them there.
        visible: part.visible

        Item {
            id: frame
            // Whatever looks for the scrolling areas around an item finds them through this.
            readonly property Item standsFor: part
            x: part.host ? part.place.x - clipper.x : 0
            y: part.host ? part.place.y - clipper.y : 0
            width: part.width
            height: part.height
        }
    }
}
