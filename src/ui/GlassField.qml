import QtQuick
import QtQuick.Controls.Basic

// A one-line text field with the glass decoration.
TextField {
    id: field
    font.pixelSize: Theme.body
    color: Theme.textPrimary
    placeholderTextColor: Theme.textMuted
    selectionColor: Theme.alpha(Theme.neonPurple, 0.6)
    selectedTextColor: Theme.textPrimary
    leftPadding: 13; rightPadding: 13; topPadding: 10; bottomPadding: 10
    selectByMouse: true

    background: Rectangle {
        implicitWidth: 160
        radius: 16
        color: Theme.glassFill
        border.width: 1
        border.color: field.activeFocus ? Theme.alpha(Theme.neonPurple, 0.8) : Theme.alpha(Theme.glassStroke, 0.62)
    }
}
