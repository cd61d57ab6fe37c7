import QtQuick

// A thin linear progress bar of a fraction from 0 to 1, tinted neon green.
Rectangle {
    id: bar
    property real value: 0
    property color tint: Theme.neonGreen

    implicitHeight: 6
    implicitWidth: 200
    radius: height / 2
    color: Theme.alpha(Theme.glassStroke, 0.6)

    Rectangle {
        objectName: "progressFill"
        width: parent.width * Math.max(0, Math.min(1, bar.value))
        height: parent.height
        radius: parent.radius
        color: bar.tint
        Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
    }
}
