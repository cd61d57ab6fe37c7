import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Studymoat.UI

// What the push buttons share: a symbol beside the label in one colour, a slight press, and parts
// that fade on their own when disabled, so a glow still shows through a faded fill. Each kind of
// button draws its own background.
FocusButton {
    id: button
    property string symbol
    property color textColor: Theme.textPrimary
    readonly property real partOpacity: enabled ? 1 : 0.45

    font.pixelSize: Theme.callout
    scale: down ? 0.985 : 1
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

    contentItem: RowLayout {
        opacity: button.partOpacity
        spacing: 7
        SymbolIcon {
            visible: button.symbol !== ""
            name: button.symbol
            size: button.font.pixelSize
            color: button.textColor
            Layout.alignment: Qt.AlignVCenter
        }
        Text {
            visible: button.text !== ""
            text: button.text
            font: button.font
            color: button.textColor
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Layout.fillWidth: true
        }
    }
}
