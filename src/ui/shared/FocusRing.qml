import QtQuick
import Studymoat.UI

// The keyboard focus indicator: a ring in the mode colour just outside the control it is declared in.
// Buttons show it only for keyboard focus (visualFocus); fields and sections pass their own condition.
Rectangle {
    objectName: "focusRing"
    property bool shown: parent.visualFocus === true
    property real cornerRadius: 16

    anchors.fill: parent
    anchors.margins: -4
    radius: cornerRadius + 4
    z: 100
    visible: shown
    color: "transparent"
    border.width: 2
    border.color: Theme.focusColor
}
