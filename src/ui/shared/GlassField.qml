import QtQuick
import QtQuick.Controls.Basic
import Studymoat.UI

// A one-line text field with the glass decoration. Its placeholder wraps instead of being cut, and
// Escape hands focus back to the section the field sits in, keeping what was typed.
TextField {
    id: field
    font.pixelSize: Theme.body
    color: Theme.textPrimary
    // The built-in placeholder cannot wrap; the hint below draws it instead.
    placeholderTextColor: "transparent"
    selectionColor: Theme.alpha(Theme.neonPurple, 0.6)
    selectedTextColor: Theme.textPrimary
    leftPadding: 13; rightPadding: 13; topPadding: 10; bottomPadding: 10
    selectByMouse: true
    implicitHeight: Math.max(implicitBackgroundHeight,
                             Math.max(contentHeight, hint.visible ? hint.implicitHeight : 0) + topPadding + bottomPadding)
    implicitWidth: Math.max(implicitBackgroundWidth, Math.min(hint.implicitWidth, 320) + leftPadding + rightPadding)

    // The visible label beside the field, when it has one, names it; the hint then describes it.
    property string label
    Accessible.name: label !== "" ? label : placeholderText
    Accessible.description: label !== "" ? placeholderText : ""
    Keys.onEscapePressed: event => { event.accepted = KeyboardFocus.leaveField(field) }

    Text {
        id: hint
        objectName: field.objectName + "Hint"
        x: field.leftPadding
        y: field.topPadding
        width: field.width - field.leftPadding - field.rightPadding
        visible: field.text === "" && field.preeditText === ""
        text: field.placeholderText
        color: Theme.textMuted
        font: field.font
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }

    background: Rectangle {
        implicitWidth: 160
        implicitHeight: 40
        radius: 16
        color: Theme.glassFill
        border.width: 1
        border.color: field.activeFocus ? Theme.alpha(Theme.neonPurple, 0.8) : Theme.alpha(Theme.glassStroke, 0.62)
        FocusRing { shown: field.activeFocus; cornerRadius: 16 }
    }
}
