import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The recent-events log, newest first, one selectable line per event; the empty state while there is none.
ColumnLayout {
    id: list
    required property GuardController controller

    spacing: 14
    Layout.fillWidth: true

    readonly property RecentEventListModel events: controller.events

    EmptyState {
        objectName: "eventsEmptyState"
        visible: list.events.count === 0
        icon: "clock.badge.questionmark"
        title: Texts.no_events
        message: Texts.events_message
    }
    Repeater {
        objectName: "eventRepeater"
        model: list.events
        delegate: TextEdit {
            required property var model
            text: model.text
            readOnly: true
            selectByMouse: true
            color: Theme.textSecondary
            selectionColor: Theme.alpha(Theme.neonPurple, 0.6)
            selectedTextColor: Theme.textPrimary
            font.family: Theme.monospace
            font.pixelSize: Theme.callout
            wrapMode: TextEdit.Wrap
            Layout.fillWidth: true
        }
    }
}
