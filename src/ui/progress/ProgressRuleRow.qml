import QtQuick
import QtQuick.Layouts
import Studymoat.UI

// One way of earning XP and what it gives.
GlassCard {
    id: rule
    property string icon
    property string title
    property string value

    cornerRadius: 18
    padding: 10
    strokeOpacity: 0.7

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        SymbolIcon {
            name: rule.icon
            color: Theme.neonGreen
            Layout.preferredWidth: 22
        }
        Text {
            objectName: "ruleTitle"
            text: rule.title
            color: Theme.textPrimary
            font.pixelSize: Theme.body
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            objectName: "ruleValue"
            text: rule.value
            color: Theme.textPrimary
            font.pixelSize: Theme.callout
            font.bold: true
        }
    }
}
