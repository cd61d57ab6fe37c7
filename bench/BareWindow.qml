import QtQuick

// The baseline of the window benchmark: one Window, one Rectangle, one Text.
Window {
    id: root
    property bool ticking: false
    property int ticks: 0
    visible: true
    color: "#0d1117"
    title: "bare"

    Rectangle {
        anchors.fill: parent
        anchors.margins: 24
        radius: 12
        color: "#161b22"

        Text {
            anchors.centerIn: parent
            color: "#e6edf3"
            font.pixelSize: 48
            text: root.ticking ? "25:" + (100 + root.ticks) : "Ready"
        }
    }

    Timer {
        running: root.ticking
        interval: 1000
        repeat: true
        onTriggered: root.ticks = (root.ticks + 1) % 60
    }
}
