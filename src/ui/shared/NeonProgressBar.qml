import QtQuick
import Studymoat.UI

// A thin linear progress bar of a fraction from 0 to 1, tinted neon green.
Rectangle {
    id: bar
    property real value: 0
    property color tint: Theme.neonGreen
    // The fraction drawn. It glides to a new value when that is a step the eye can follow (XP from
    // an answered card, a new session); the small steps a running timer makes every second, and
    // changes of the bar's own width, are drawn at once: an animation there would redraw the
    // window many times a second for a fraction of a pixel.
    property real shownValue: Math.max(0, Math.min(1, value))
    readonly property real glideFrom: 0.02

    implicitHeight: 6
    implicitWidth: 200
    radius: height / 2
    color: Theme.alpha(Theme.glassStroke, 0.6)

    Behavior on shownValue {
        enabled: Math.abs(targetValue - bar.shownValue) >= bar.glideFrom
        NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
    }

    Rectangle {
        objectName: "progressFill"
        width: parent.width * bar.shownValue
        height: parent.height
        radius: parent.radius
        color: bar.tint
    }
}
