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
    // No wider than the tick and the sentence on one line: a wider place leaves the room beside
    // them, not between them.
    Layout.fillWidth: false
    Layout.maximumWidth: implicitWidth
    opacity: shown ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 160 } }

    SymbolIcon {
        objectName: feedback.objectName + "Icon"
        name: feedback.report.failed ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
        color: feedback.report.failed ? Theme.systemRed : Theme.neonGreen
        Accessible.ignored: true
    }
    Text {
        id: message
        objectName: feedback.objectName + "Text"
        text: feedback.report.message
        color: feedback.report.failed ? Theme.systemRed : Theme.neonGreen
        font.pixelSize: Theme.callout
        font.bold: true
        wrapMode: Text.Wrap
        // The sentence's one-line width, measured apart from the text, whose own implicit width
        // follows its wrapping; it wraps only when the row is given less.
        Layout.fillWidth: true
        Layout.preferredWidth: Math.ceil(messageMetrics.advanceWidth) + 1
        Layout.maximumWidth: Layout.preferredWidth
        TextMetrics {
            id: messageMetrics
            font: message.font
            text: message.text
        }
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
