import QtQuick
import Studymoat.UI

// The current mode as a small coloured pill.
Pill {
    required property GuardController controller
    readonly property color modeColor: Theme.modeColor(controller.session.mode)

    objectName: "modePillText"
    text: controller.session.modeDisplayName
    textColor: modeColor
    color: Theme.alpha(modeColor, 0.15)
    border.color: Theme.alpha(modeColor, 0.35)
    Accessible.role: Accessible.StaticText
    Accessible.name: Texts.mode + ": " + text
}
