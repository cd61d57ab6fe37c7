import QtQuick
import Studymoat.UI

// A short bold caption in a rounded, outlined capsule: the mode, the proof policy, a card's topic.
Rectangle {
    id: pill
    property alias text: label.text
    property color textColor: Theme.textPrimary
    property real horizontalPadding: 12
    property real verticalPadding: 7

    implicitWidth: Math.ceil(labelMetrics.advanceWidth) + 1 + 2 * horizontalPadding
    implicitHeight: label.implicitHeight + 2 * verticalPadding
    radius: 14
    border.width: 1

    // Given less than its one-line width, the caption wraps inside the capsule.
    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(Math.ceil(labelMetrics.advanceWidth) + 1, pill.width - 2 * pill.horizontalPadding)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        color: pill.textColor
        font.pixelSize: Theme.caption
        font.bold: true
        // The caption's one-line width, apart from the text's own, which follows its wrapping.
        TextMetrics { id: labelMetrics; font: label.font; text: label.text }
    }
}
