import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The main action of a block: a bright green gradient with a neon glow and dark text.
FocusButton {
    id: button
    ringRadius: 18
    property string symbol

    font.pixelSize: Theme.callout
    font.bold: true
    leftPadding: 16; rightPadding: 16; topPadding: 11; bottomPadding: 11
    scale: down ? 0.985 : 1
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    opacity: enabled ? 1 : 0.45

    contentItem: RowLayout {
        spacing: 7
        SymbolIcon {
            visible: button.symbol !== ""
            name: button.symbol
            size: button.font.pixelSize
            color: Theme.nearlyBlack
            Layout.alignment: Qt.AlignVCenter
        }
        Text {
            text: button.text
            font: button.font
            color: Theme.nearlyBlack
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Layout.fillWidth: true
        }
    }

    background: Item {
        implicitHeight: 38
        SoftShadow {
            color: Theme.alpha(Theme.neonGreen, button.down ? 0.25 : 0.38)
            radius: 22; cornerRadius: 18
            Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
        }
        SoftShadow {
            color: Theme.alpha(Theme.neonGreen, button.down ? 0.16 : 0.24)
            radius: 18; offsetY: 12; cornerRadius: 18
            Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
        }
        Rectangle {
            anchors.fill: parent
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
