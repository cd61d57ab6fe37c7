import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A segment per language (ENG, RUS), showing the controller's language; choosing one switches it.
Rectangle {
    id: languageSwitch
    required property GuardController controller

    implicitWidth: 240
    implicitHeight: 32
    radius: 10
    color: Theme.glassFill
    border.width: 1
    border.color: Theme.alpha(Theme.glassStroke, 0.65)

    RowLayout {
        anchors.fill: parent
        anchors.margins: 3
        spacing: 3
        Repeater {
            model: Texts.languages
            delegate: FocusButton {
                id: segment
                required property int modelData
                readonly property bool selected: languageSwitch.controller.settings.language === modelData
                objectName: "language_" + modelData
                Layout.fillWidth: true
                Layout.fillHeight: true
                checkable: false
                text: Texts.pickerLabel(modelData)
                ringRadius: 8
                Accessible.selected: selected
                onClicked: languageSwitch.controller.settings.setLanguage(modelData)
                background: Rectangle {
                    radius: 8
                    color: segment.selected ? Theme.alpha(Theme.neonPurple, 0.35) : "transparent"
                    border.width: segment.selected ? 1 : 0
                    border.color: Theme.alpha(Theme.glassStroke, 0.75)
                }
                contentItem: Text {
                    text: segment.text
                    color: segment.selected ? Theme.textPrimary : Theme.textMuted
                    font.pixelSize: Theme.caption
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
