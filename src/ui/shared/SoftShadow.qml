import QtQuick
import Studymoat.UI

// A blurred shadow of a rounded rectangle, placed behind the item it belongs to: a nine-patch
// painted once on the CPU and stretched, so it needs no program of its own.
// Along each axis the shadow rises smoothly over its falloff from the edge, and the two are
// multiplied and squared, so the corners round off by themselves.
Item {
    id: shadow
    property real offsetY: 0
    // How far the shadow spreads beyond the rectangle, and how round its corners are.
    property real radius: 0
    property real cornerRadius: radius
    property color color: "white"

    readonly property real reach: radius / 2
    readonly property real corner: Math.max(0, Math.min(cornerRadius, Math.min(parent.width, parent.height) / 2 + reach))
    readonly property real margin: reach + corner
    // The falloff's width in pixels, and the nine-patch's borders: the whole falloff, or half the
    // shadow where it is too small to reach full strength.
    readonly property int falloff: Math.min(256, Math.round(reach + 2 * corner))
    readonly property int halfWidth: Math.max(0, Math.min(falloff, Math.floor(width / 2)))
    readonly property int halfHeight: Math.max(0, Math.min(falloff, Math.floor(height / 2)))

    x: -margin
    y: offsetY - margin
    width: parent.width + 2 * margin
    height: parent.height + 2 * margin

    EffectPicture {
        anchors.fill: parent
        horizontalBorder: shadow.halfWidth
        verticalBorder: shadow.halfHeight
        effect: "shadow/" + shadow.falloff + "/" + shadow.halfWidth + "/" + shadow.halfHeight + "/"
                + shadow.color.toString().substring(1)
    }
}
