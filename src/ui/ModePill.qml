import QtQuick
import Studymoat.UI

// The current mode as a small coloured pill.
Rectangle {
    id: pill
    required property GuardController controller
    readonly property color modeColor: Theme.modeColor(controller.mode)

    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 14
    radius: 14
    color: Theme.alpha(modeColor, 0.15)
    border.width: 1
    border.color: Theme.alpha(modeColor, 0.35)

    Text {
        id: label
        objectName: "modePillText"
        anchors.centerIn: parent
        text: pill.controller.modeDisplayName
        color: pill.modeColor
        font.pixelSize: Theme.caption
        font.bold: true
    }
}
