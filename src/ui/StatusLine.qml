import QtQuick
import QtQuick.Layouts

// A label and its value on one line; the value can be selected and copied. The labels of the lines
// side by side in one panel share the width of the longest, in whatever language; in a narrow panel
// a label wraps rather than taking more than about half the line.
RowLayout {
    id: line
    property string title
    property string value
    readonly property real titleWidth: titleText.implicitWidth
    readonly property real labelColumnWidth: {
        let widest = 0
        const siblings = parent ? parent.children : []
        for (let i = 0; i < siblings.length; ++i) {
            const sibling = siblings[i]
            if (sibling.visible && sibling.titleWidth !== undefined)
                widest = Math.max(widest, sibling.titleWidth)
        }
        return Math.ceil(widest)
    }

    spacing: 12
    Layout.fillWidth: true

    Text {
        id: titleText
        objectName: line.objectName + "Title"
        text: line.title
        color: Theme.textSecondary
        font.pixelSize: Theme.body
        wrapMode: Text.Wrap
        Layout.preferredWidth: Math.min(line.labelColumnWidth, Math.floor(line.width * 0.45))
        Layout.alignment: Qt.AlignTop
    }
    TextEdit {
        objectName: line.objectName + "Value"
        text: line.value
        readOnly: true
        selectByMouse: true
        color: Theme.textPrimary
        selectionColor: Theme.alpha(Theme.neonPurple, 0.6)
        selectedTextColor: Theme.textPrimary
        font.pixelSize: Theme.body
        wrapMode: TextEdit.Wrap
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Accessible.role: Accessible.StaticText
        Accessible.name: line.title + ": " + text
    }
}
