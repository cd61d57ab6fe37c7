import QtQuick

// The floor of the window benchmark: a Qt Quick window with the default background whose only
// content is one small text that changes once a second.
Window {
    id: root
    property int ticks: 0
    visible: true
    title: "floor"

    Text {
        x: 12
        y: 12
        text: "25:" + (10 + root.ticks)
    }

    Timer {
        running: true
        interval: 1000
        repeat: true
        onTriggered: root.ticks = (root.ticks + 1) % 50
    }
}
