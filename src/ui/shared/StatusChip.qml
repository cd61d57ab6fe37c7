import QtQuick
import QtQuick.Layouts
import Studymoat.UI

// One live value of the status strip: the active app, the idle time, the blocked apps.
GlassCard {
    id: chip
    property string title
    property string value
    property string icon
    // For a value that changes every second (the idle time): it is followed only while the chip can
    // be seen, so a chip scrolled out of sight or on a workspace not shown redraws nothing.
    property bool followsOnlyInSight: false
    readonly property InSight sight: InSight { item: chip }
    readonly property bool following: !followsOnlyInSight || sight.value
    // The last value shown while the chip could be seen.
    property string heldValue
    onValueChanged: if (following) heldValue = value
    Component.onCompleted: heldValue = value
    readonly property string shownValue: following ? value : heldValue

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
            // Drawn above the window's kept picture (see LivePart): the idle time counts the seconds.
            LivePart {
                Layout.fillWidth: true
                Text {
                    objectName: "chipValue"
                    text: chip.shownValue
                    color: Theme.textPrimary
                    font.pixelSize: Theme.callout
                    // A long app name wraps onto a second line rather than losing its end.
                    wrapMode: Text.Wrap
                    width: parent.width
                }
            }
        }
    }
}
