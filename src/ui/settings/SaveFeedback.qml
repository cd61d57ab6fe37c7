import QtQuick
import QtQuick.Layouts
import Studymoat.UI

// The inline outcome of a settings save beside a Save button: a tick and "Settings saved." or the
// failure in red. Screen readers hear it as it appears.
RowLayout {
    id: feedback
    required property SaveReport report
    readonly property bool shown: report.shown

    spacing: 6
    opacity: shown ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 160 } }

    SymbolIcon {
        name: feedback.report.failed ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
        color: feedback.report.failed ? Theme.systemRed : Theme.neonGreen
        Accessible.ignored: true
    }
    Text {
        objectName: feedback.objectName + "Text"
        text: feedback.report.message
        color: feedback.report.failed ? Theme.systemRed : Theme.neonGreen
        font.pixelSize: Theme.callout
        font.bold: true
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
