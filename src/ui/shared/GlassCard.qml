import QtQuick
import QtQuick.Layouts
import Studymoat.UI

// A small glass card with an outline: the sidebar's status cards, tiles, chips and list rows.
Item {
    id: card
    property real cornerRadius: 22
    property real padding: 12
    property real strokeOpacity: 0.75
    property real shadowOpacity: 0
    default property alias content: inner.data
    property alias spacing: inner.spacing

    Layout.fillWidth: true
    implicitWidth: inner.implicitWidth + 2 * padding
    implicitHeight: inner.implicitHeight + 2 * padding

    SoftShadow {
        visible: card.shadowOpacity > 0
        color: Theme.alpha(Theme.neonPurple, card.shadowOpacity)
        radius: 14; offsetY: 6; cornerRadius: card.cornerRadius
    }
    Rectangle {
        anchors.fill: parent
        radius: card.cornerRadius
        color: Theme.glassFill
        border.width: 1
        border.color: Theme.alpha(Theme.glassStroke, card.strokeOpacity)
    }
    ColumnLayout {
        id: inner
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: 8
    }
}
