import QtQuick
import Qt5Compat.GraphicalEffects

// A blurred shadow of a rounded rectangle, placed behind the item it belongs to.
RectangularGlow {
    property real offsetY: 0
    property real radius: 0
    anchors.fill: parent
    anchors.topMargin: offsetY
    anchors.bottomMargin: -offsetY
    glowRadius: radius / 2
    spread: 0
    cornerRadius: radius
}
