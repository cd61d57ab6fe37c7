import QtQuick
import QtQuick.Layouts
import Studymoat.UI

// One numbered step of the quick start.
GlassCard {
    id: step
    property string number
    property string title
    property string message
    property string icon

    cornerRadius: 18
    padding: 14
    strokeOpacity: 0.7
    spacing: 8

    RowLayout {
        spacing: 8
        Layout.fillWidth: true

        Rectangle {
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            radius: 10
            color: Theme.alpha(Theme.neonPurple, 0.18)
            Text {
                anchors.centerIn: parent
                text: step.number
                color: Theme.neonGreen
                font.pixelSize: Theme.caption
                font.bold: true
            }
        }
        SymbolIcon {
            name: step.icon
            color: Theme.neonGreen
        }
    }
    // The title has the card's whole width, so the four titles line up; a long one wraps rather
    // than losing its ending. The small preferred width keeps its length from deciding the card's.
    Text {
        objectName: "stepTitle"
        text: step.title
        color: Theme.textPrimary
        font.pixelSize: Theme.callout
        font.bold: true
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.preferredWidth: 1
    }
    Text {
        objectName: "stepMessage"
        text: step.message
        color: Theme.textSecondary
        font.pixelSize: Theme.caption
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    // Keeps the texts at the top when the row stretches the card to its tallest neighbour.
    Item { Layout.fillHeight: true }
}
