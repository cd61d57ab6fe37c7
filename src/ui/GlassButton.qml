import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The button of secondary actions: glass fill, thin outline, a soft purple shadow.
FocusButton {
    id: button
    property string symbol
    property color textColor: Theme.textPrimary
    property real cornerRadius: 16
    ringRadius: cornerRadius

    font.pixelSize: Theme.callout
    font.weight: Font.DemiBold
    leftPadding: 14; rightPadding: 14; topPadding: 9; bottomPadding: 9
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

    // Whether the button can be seen: its backdrop's texture is kept only then.
    readonly property InSight sight: InSight { item: button }

    background: Item {
        id: backdrop
        implicitHeight: 34
        // Drawn once into a texture of its own and kept until the button is pressed or resized:
        // a frame then draws one picture instead of the shadow and the glass.
        Item {
            // As large as the glows reach, so the texture holds them whole.
            anchors.fill: parent
            anchors.leftMargin: -23; anchors.rightMargin: -23; anchors.topMargin: -23; anchors.bottomMargin: -31
            layer.enabled: button.sight.layered
            Item {
                x: 23; y: 23
                width: backdrop.width
                height: backdrop.height
                opacity: button.partOpacity
                SoftShadow {
                    color: Theme.alpha(Theme.neonPurple, button.down ? 0.08 : 0.16)
                    radius: 14; offsetY: 8; cornerRadius: button.cornerRadius
                    Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: button.cornerRadius
                    color: Theme.glassFill
                    border.width: 1
                    border.color: Theme.alpha(Theme.glassStroke, button.down ? 0.95 : 0.65)
                    Behavior on border.color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
                }
            }
        }
    }
}
