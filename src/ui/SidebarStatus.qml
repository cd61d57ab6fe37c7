import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The sidebar's session card: the timer, its progress and whether a session can start.
GlassCard {
    id: status
    required property GuardController controller
    spacing: 10
    shadowOpacity: 0.16

    Text {
        text: L10n.t("session", status.controller.language)
        color: Theme.textSecondary
        font.pixelSize: Theme.caption
        font.bold: true
    }
    ColumnLayout {
        spacing: 2
        Text {
            text: status.controller.primaryTimerTitle
            color: Theme.textSecondary
            font.pixelSize: Theme.caption
        }
        Text {
            objectName: "sidebarTimer"
            text: status.controller.primaryTimerText
            color: Theme.textPrimary
            font.pixelSize: Theme.title2
            font.bold: true
        }
    }
    NeonProgressBar { value: status.controller.sessionProgress; Layout.fillWidth: true }
    Text {
        text: status.controller.startReadinessText
        color: Theme.textSecondary
        font.pixelSize: Theme.caption
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
