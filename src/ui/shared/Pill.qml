import QtQuick
import Studymoat.UI

// A short bold caption in a rounded, outlined capsule: the mode, the proof policy, a card's topic.
Rectangle {
    id: pill
    property alias text: label.text
    property color textColor: Theme.textPrimary
    property real horizontalPadding: 12
    property real verticalPadding: 7

    implicitWidth: label.implicitWidth + 2 * horizontalPadding
    implicitHeight: label.implicitHeight + 2 * verticalPadding
    radius: 14
    border.width: 1

    Text {
        id: label
        anchors.centerIn: parent
        color: pill.textColor
        font.pixelSize: Theme.caption
        font.bold: true
    }
}
