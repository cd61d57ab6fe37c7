import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The recent-events log, newest first, one selectable line per event; the empty state while there is none.
ColumnLayout {
    id: list
    required property GuardController controller

    spacing: 14
    Layout.fillWidth: true

    RecentEventListModel { id: events; controller: list.controller }

    EmptyState {
        objectName: "eventsEmptyState"
        visible: events.count === 0
        icon: "clock.badge.questionmark"
        title: L10n.t("no_events", list.controller.language)
        message: L10n.t("events_message", list.controller.language)
    }
    Repeater {
        objectName: "eventRepeater"
        model: events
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
