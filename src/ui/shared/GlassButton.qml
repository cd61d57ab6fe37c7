import QtQuick
import Studymoat.UI

// The button of secondary actions: glass fill, thin outline, a soft purple shadow.
ActionButton {
    id: button
    property real cornerRadius: 16
    ringRadius: cornerRadius

    font.weight: Font.DemiBold
    leftPadding: 14; rightPadding: 14; topPadding: 9; bottomPadding: 9

    background: Item {
        implicitHeight: 34
        // The shadow, glass and outline in one picture. Each part fades on its own when disabled.
        Backdrop {
            anchors.fill: parent
            cornerRadius: button.cornerRadius
            color: Theme.alpha(Theme.glassFill, button.partOpacity)
            borderWidth: 1
            borderColor: Theme.alpha(Theme.glassStroke, (button.down ? 0.95 : 0.65) * button.partOpacity)
            Behavior on borderColor { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
            shadowColor: Theme.alpha(Theme.neonPurple, (button.down ? 0.08 : 0.16) * button.partOpacity)
            shadowRadius: 14; shadowOffsetY: 8
            Behavior on shadowColor { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
        }
    }
}
