import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The engine's live state and the recent events; nothing here acts, everything follows the tick.
ColumnLayout {
    id: activity
    required property GuardController controller

    function t(key) { return L10n.t(key, controller.language) }

    width: parent ? parent.width : implicitWidth
    spacing: 26

    Panel {
        objectName: "systemStatusPanel"
        title: activity.t("system_status")
        spacing: 12
        StatusLine {
            objectName: "modeLine"
            title: activity.t("mode")
            value: activity.controller.modeDisplayName
        }
        StatusLine {
            objectName: "activeAppLine"
            title: activity.t("active_app")
            value: activity.controller.activeAppName
        }
        StatusLine {
            objectName: "idleLine"
            title: activity.t("idle")
            value: activity.controller.idleText
        }
        StatusLine {
            objectName: "blockedAppsLine"
            title: activity.t("blocked_apps")
            value: activity.controller.blockedAppSummaryText
        }
        StatusLine {
            objectName: "readinessLine"
            title: activity.t("readiness")
            value: activity.controller.startReadinessText
        }
    }

    Panel {
        objectName: "recentEventsPanel"
        title: activity.t("recent_events")
        EventList { controller: activity.controller }
    }

    ActivityHistoryPanel { controller: activity.controller }
}
