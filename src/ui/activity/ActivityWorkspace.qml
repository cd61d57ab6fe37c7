import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The engine's live state and the recent events; nothing here acts, everything follows the tick.
ColumnLayout {
    id: activity
    required property GuardController controller

    width: parent ? parent.width : implicitWidth
    spacing: 26

    Panel {
        objectName: "systemStatusPanel"
        title: Texts.system_status
        spacing: 12
        StatusLine {
            objectName: "modeLine"
            title: Texts.mode
            value: activity.controller.session.modeDisplayName
        }
        StatusLine {
            objectName: "activeAppLine"
            title: Texts.active_app
            value: activity.controller.session.activeAppName
        }
        StatusLine {
            objectName: "idleLine"
            title: Texts.idle
            value: activity.controller.session.idleText
        }
        StatusLine {
            objectName: "blockedAppsLine"
            title: Texts.blocked_apps
            value: activity.controller.session.blockedAppSummaryText
        }
        StatusLine {
            objectName: "readinessLine"
            title: Texts.readiness
            value: activity.controller.session.startReadinessText
        }
    }

    // What happened since the start; before anything has, the history below says what came earlier,
    // and "No events yet" is left for when there is nothing at all.
    Panel {
        objectName: "recentEventsPanel"
        visible: activity.controller.events.count > 0 || activity.controller.activityHistory.count === 0
        title: Texts.recent_events
        EventList { controller: activity.controller }
    }

    ActivityHistoryPanel { controller: activity.controller }
}
