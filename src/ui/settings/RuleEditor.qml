import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Studymoat.UI

// A titled editor of one list, one item per line. It grows with its text: the main area scrolls
// as a whole, so the editor has no scrolling of its own.
Panel {
    id: editor
    property string text
    signal edited(string text)

    TextArea {
        id: area
        objectName: editor.objectName + "Text"
        text: editor.text
        // Only the user's typing differs from the draft; the draft's own updates come back equal.
        onTextChanged: if (text !== editor.text) editor.edited(text)
        font.family: Theme.monospace
        font.pixelSize: Theme.body
        color: Theme.textPrimary
        selectionColor: Theme.alpha(Theme.neonPurple, 0.6)
        selectedTextColor: Theme.textPrimary
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        padding: 8
        activeFocusOnTab: true
        Accessible.name: editor.title
        Keys.onTabPressed: event => { event.accepted = true; KeyboardFocus.moveOn(area, true) }
        Keys.onBacktabPressed: event => { event.accepted = true; KeyboardFocus.moveOn(area, false) }
        Keys.onEscapePressed: event => { event.accepted = KeyboardFocus.leaveField(area) }
        Layout.fillWidth: true
        Layout.minimumHeight: 160
        background: Rectangle {
            radius: 18
            color: Theme.glassFill
            border.width: 1
            border.color: Theme.alpha(Theme.glassStroke, 0.6)
            FocusRing { shown: area.activeFocus; cornerRadius: 18 }
        }
    }
}
