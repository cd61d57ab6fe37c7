import QtQuick
import QtQuick.Controls.Basic
import Studymoat.UI

// The base of every push button: it takes focus from Tab, shows the focus ring, and Return or Enter
// press it like Space does.
Button {
    id: button
    property real ringRadius: 16

    focusPolicy: Qt.StrongFocus
    // A screen reader's press works the button like a click.
    Accessible.onPressAction: if (enabled) activate()
    Keys.onReturnPressed: event => button.pressWithKey(event)
    Keys.onEnterPressed: event => button.pressWithKey(event)

    function pressWithKey(event) {
        event.accepted = true
        if (enabled)
            activate()
    }
    function activate() {
        if (checkable)
            toggle()
        clicked()
    }

    FocusRing { cornerRadius: button.ringRadius }
}
