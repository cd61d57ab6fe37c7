import QtQuick
import QtQuick.Layouts

// One live value of the status strip: the active app, the idle time, the blocked apps.
GlassCard {
    id: chip
    property string title
    property string value
    property string icon

    cornerRadius: 18
    padding: 12
    strokeOpacity: 0.65

    RowLayout {
        spacing: 9
        Layout.fillWidth: true

        SymbolIcon {
            name: chip.icon
            color: Theme.textSecondary
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                objectName: "chipTitle"
                text: chip.title
                color: Theme.textSecondary
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                objectName: "chipValue"
                text: chip.value
                color: Theme.textPrimary
                font.pixelSize: Theme.callout
                // A long app name wraps onto a second line rather than losing its end.
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
