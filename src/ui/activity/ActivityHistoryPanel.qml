import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The lasting activity history, newest first, a day heading above each day's first line; older
// pages come on request.
Panel {
    id: panel
    required property GuardController controller
    readonly property ActivityHistoryModel history: controller.activityHistory

    objectName: "activityHistoryPanel"
    title: Texts.activity_history
    subtitle: Texts.activity_history_subtitle
    spacing: 6

    EmptyState {
        objectName: "historyEmptyState"
        visible: panel.history.count === 0
        icon: "clock.arrow.circlepath"
        title: Texts.no_events
        message: Texts.events_message
    }
    Repeater {
        objectName: "historyRepeater"
        model: panel.history
        delegate: ColumnLayout {
            required property string line
            required property string dayText
            required property bool startsDay
            required property int repeatCount
            spacing: 4
            Layout.fillWidth: true
            Text {
                objectName: "historyDay"
                visible: parent.startsDay
                text: parent.dayText
                color: Theme.textPrimary
                font.pixelSize: Theme.caption
                font.bold: true
                Layout.topMargin: 6
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            TextEdit {
                objectName: "historyLine"
                text: parent.line
                readOnly: true
                selectByMouse: true
                color: parent.repeatCount > 1 ? Theme.textPrimary : Theme.textSecondary
                selectionColor: Theme.alpha(Theme.neonPurple, 0.6)
                selectedTextColor: Theme.textPrimary
                font.family: Theme.monospace
                font.pixelSize: Theme.callout
                wrapMode: TextEdit.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    GlassButton {
        objectName: "showOlderHistory"
        visible: panel.history.canLoadOlder
        text: Texts.show_older
        symbol: "clock.arrow.circlepath"
        Accessible.name: text
        Layout.topMargin: 6
        onClicked: panel.history.loadOlder()
    }
}
