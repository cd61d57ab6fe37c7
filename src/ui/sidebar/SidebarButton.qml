import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Studymoat.UI

// One product section in the sidebar.
FocusButton {
    id: sidebarButton
    required property string section
    required property string symbol
    required property string title
    property bool isSelected: false

    objectName: "section_" + section
    text: title
    ringRadius: 18
    Accessible.selected: isSelected
    leftPadding: 10; rightPadding: 10; topPadding: 9; bottomPadding: 9

    contentItem: RowLayout {
        spacing: 10
        SymbolIcon {
            name: sidebarButton.symbol
            color: sidebarButton.isSelected ? Theme.neonGreen : Theme.alpha(Theme.textPrimary, 0.86)
            Layout.preferredWidth: 18
        }
        Text {
            id: label
            text: sidebarButton.title
            color: sidebarButton.isSelected ? Theme.neonGreen : Theme.alpha(Theme.textPrimary, 0.86)
            font.pixelSize: Theme.body
            font.weight: sidebarButton.isSelected ? Font.DemiBold : Font.Normal
            Layout.fillWidth: true
            // As wide as the label in the selected weight, whichever is selected: the grid of
            // sections keeps its columns when the selection moves.
            Layout.preferredWidth: Math.ceil(selectedMetrics.advanceWidth) + 1
            TextMetrics {
                id: selectedMetrics
                font.pixelSize: label.font.pixelSize
                font.family: label.font.family
                font.weight: Font.DemiBold
                text: label.text
            }
        }
    }
    background: Item {
        SoftShadow {
            visible: sidebarButton.isSelected
            color: Theme.alpha(Theme.neonPurple, 0.2)
            radius: 12; offsetY: 6; cornerRadius: 18
        }
        Rectangle {
            anchors.fill: parent
            radius: 18
            color: sidebarButton.isSelected ? Theme.alpha(Theme.neonPurple, 0.18)
                                            : (sidebarButton.hovered ? Theme.alpha(Theme.glassFill, 0.6) : "transparent")
            border.width: sidebarButton.isSelected ? 1 : 0
            border.color: Theme.alpha(Theme.glassStroke, 0.75)
        }
    }
}
