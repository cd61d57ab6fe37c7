import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Studymoat.UI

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
