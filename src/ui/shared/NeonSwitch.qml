import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic

// An on/off switch in the app's look, with the focus ring; Return and Enter flip it like Space.
Switch {
    id: control
    Keys.onReturnPressed: { toggle(); toggled() }
    Keys.onEnterPressed: { toggle(); toggled() }
    indicator: Rectangle {
        implicitWidth: 42
        implicitHeight: 24
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? Theme.alpha(Theme.neonGreen, 0.85) : Theme.glassFill
        border.width: 1
        border.color: Theme.alpha(Theme.glassStroke, 0.75)
        Rectangle {
            width: 20
            height: 20
            radius: 10
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: Theme.textPrimary
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
        }
        FocusRing { shown: control.visualFocus; cornerRadius: 12 }
    }
}
