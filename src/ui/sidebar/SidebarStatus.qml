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
        text: Texts.session
        color: Theme.textSecondary
        font.pixelSize: Theme.caption
        font.bold: true
    }
    ColumnLayout {
        spacing: 2
        Text {
            text: status.controller.session.primaryTimerTitle
            color: Theme.textSecondary
            font.pixelSize: Theme.caption
        }
        // The running clock and its progress are drawn above the window's kept picture (see LivePart).
        LivePart {
            Text {
                objectName: "sidebarTimer"
                text: status.controller.session.primaryTimerText
                color: Theme.textPrimary
                font.pixelSize: Theme.title2
                font.bold: true
            }
        }
    }
    LivePart {
        Layout.fillWidth: true
        NeonProgressBar { value: status.controller.session.sessionProgress; anchors.fill: parent }
    }
    Text {
        text: status.controller.session.startReadinessText
        color: Theme.textSecondary
        font.pixelSize: Theme.caption
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
