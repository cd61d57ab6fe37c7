import QtQuick
import QtQuick.Layouts
import Studymoat.UI

// One headline number with its title and icon.
GlassCard {
    id: tile
    property string title
    property string value
    property string icon

    cornerRadius: 14
    strokeOpacity: 0.65

    RowLayout {
        spacing: 10
        Layout.fillWidth: true

        Rectangle {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            radius: 14
            color: Theme.alpha(Theme.neonPurple, 0.14)
            SymbolIcon {
                anchors.centerIn: parent
                name: tile.icon
                size: 17
                bold: true
                color: Theme.neonGreen
            }
        }
        ColumnLayout {
            spacing: 3
            Layout.fillWidth: true
            Text {
                objectName: "metricTitle"
                text: tile.title
                color: Theme.textSecondary
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            // Some values count the seconds (today's study time): drawn above the window's kept
            // picture (see LivePart).
            LivePart {
                Layout.fillWidth: true
                Text {
                    objectName: "metricValue"
                    text: tile.value
                    color: Theme.textPrimary
                    font.pixelSize: Theme.title3
                    font.bold: true
                    wrapMode: Text.Wrap
                    width: parent.width
                }
            }
        }
    }
}
