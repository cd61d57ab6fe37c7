import QtQuick
import Studymoat.UI

// The main action of a block: a bright green gradient with a neon glow and dark text.
ActionButton {
    id: button
    ringRadius: 18
    textColor: Theme.nearlyBlack

    font.bold: true
    leftPadding: 16; rightPadding: 16; topPadding: 11; bottomPadding: 11

    background: Item {
        implicitHeight: 38
        // The two glows in one picture, the gradient over it. Each part fades on its own when
        // disabled, so the glow still shows through the faded fill.
        Backdrop {
            anchors.fill: parent
            cornerRadius: 18
            shadowColor: Theme.alpha(Theme.neonGreen, (button.down ? 0.25 : 0.38) * button.partOpacity)
            shadowRadius: 22
            Behavior on shadowColor { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
            secondShadowColor: Theme.alpha(Theme.neonGreen, (button.down ? 0.16 : 0.24) * button.partOpacity)
            secondShadowRadius: 18; secondShadowOffsetY: 12
            Behavior on secondShadowColor { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
        }
        Rectangle {
            anchors.fill: parent
            opacity: button.partOpacity
            radius: 18
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.42)
            // A horizontal gradient stands in for the diagonal one: the button is far wider than tall.
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.neonGreen }
                GradientStop { position: 1; color: Theme.neonGreenLight }
            }
        }
    }
}
