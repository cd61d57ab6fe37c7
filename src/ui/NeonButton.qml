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
    // Disabled, each part fades on its own, so the glow still shows through the faded fill.
    readonly property real partOpacity: enabled ? 1 : 0.45

    contentItem: RowLayout {
        opacity: button.partOpacity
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

    // Whether the button can be seen: its backdrop's texture is kept only then.
    readonly property InSight sight: InSight { item: button }

    background: Item {
        id: backdrop
        implicitHeight: 38
        // Drawn once into a texture of its own and kept until the button is pressed or resized:
        // a frame then draws one picture instead of two glows and the gradient.
        Item {
            // As large as the glows reach, so the texture holds them whole.
            anchors.fill: parent
            anchors.leftMargin: -29; anchors.rightMargin: -29; anchors.topMargin: -29; anchors.bottomMargin: -39
            layer.enabled: button.sight.layered
            Item {
                x: 29; y: 29
                width: backdrop.width
                height: backdrop.height
                opacity: button.partOpacity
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
    }
}
