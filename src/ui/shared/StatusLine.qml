import QtQuick
import QtQuick.Layouts
import Studymoat.UI

// A label and its value on one line; the value can be selected and copied. The labels of the lines
// side by side in one panel share the width of the longest, in whatever language; in a narrow panel
// a label wraps rather than taking more than about half the line, and a long value wraps too.
Item {
    id: line
    property string title
    property string value
    // Measured apart from the label, whose own implicit width follows its wrapping.
    readonly property real titleWidth: Math.ceil(titleMetrics.advanceWidth) + 1
    readonly property real widestTitle: {
        let widest = 0
        const siblings = parent ? parent.children : []
        for (let i = 0; i < siblings.length; ++i) {
            const sibling = siblings[i]
            if (sibling.visible && sibling.titleWidth !== undefined)
                widest = Math.max(widest, sibling.titleWidth)
        }
        return widest
    }
    readonly property real labelColumnWidth: Math.min(widestTitle, Math.floor(width * 0.45))
    readonly property int spacing: 12

    implicitWidth: widestTitle + spacing + 120
    implicitHeight: Math.max(titleText.implicitHeight, valueEdit.implicitHeight)
    Layout.fillWidth: true

    TextMetrics {
        id: titleMetrics
        font: titleText.font
        text: line.title
    }
    Text {
        id: titleText
        objectName: line.objectName + "Title"
        width: line.labelColumnWidth
        text: line.title
        color: Theme.textSecondary
        font.pixelSize: Theme.body
        wrapMode: Text.Wrap
    }
    // Drawn above the window's kept picture (see LivePart): the idle time counts the seconds.
    LivePart {
        x: line.labelColumnWidth + line.spacing
        width: line.width - x
        height: valueEdit.implicitHeight
        TextEdit {
            id: valueEdit
            objectName: line.objectName + "Value"
            width: parent.width
            text: line.value
            readOnly: true
            selectByMouse: true
            color: Theme.textPrimary
            selectionColor: Theme.alpha(Theme.neonPurple, 0.6)
            selectedTextColor: Theme.textPrimary
            font.pixelSize: Theme.body
            wrapMode: TextEdit.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: line.title + ": " + text
        }
    }
}
