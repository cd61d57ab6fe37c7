import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The study character: avatar, title, level bar and the headline numbers.
Panel {
    id: character
    required property GuardController controller

    title: L10n.t("character_progress", controller.language)
    subtitle: L10n.t("character_progress_subtitle", controller.language)

    RowLayout {
        spacing: 18
        Layout.fillWidth: true

        Item {
            Layout.preferredWidth: 88
            Layout.preferredHeight: 88
            Layout.alignment: Qt.AlignTop
            SoftShadow { color: Theme.alpha(Theme.neonPurple, 0.35); radius: 18; cornerRadius: 24 }
            Rectangle {
                anchors.fill: parent
                radius: 24
                border.width: 1
                border.color: Theme.alpha(Theme.glassStroke, 0.75)
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.alpha(Theme.neonPurple, 0.28) }
                    GradientStop { position: 1; color: Theme.alpha(Theme.neonGreen, 0.12) }
                }
            }
            SymbolIcon {
                objectName: "avatarIcon"
                anchors.centerIn: parent
                name: character.controller.userProgress.avatarSymbol
                size: 42
                bold: true
                color: Theme.textPrimary
            }
        }

        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            Text {
                objectName: "characterTitle"
                text: character.controller.characterTitleText
                color: Theme.textPrimary
                font.pixelSize: Theme.title2
                font.bold: true
            }
            Text {
                objectName: "levelText"
                text: character.controller.levelText
                color: Theme.textSecondary
                font.pixelSize: Theme.headline
            }
            NeonProgressBar {
                objectName: "levelBar"
                value: character.controller.levelProgress
                Layout.fillWidth: true
            }
            Flow {
                spacing: 14
                Layout.fillWidth: true
                Repeater {
                    model: [
                        { name: "xpLabel", icon: "sparkles", text: character.controller.xpText },
                        { name: "streakLabel", icon: "flame", text: character.controller.streakText },
                        { name: "focusLabel", icon: "timer", text: character.controller.totalFocusText }
                    ]
                    delegate: RowLayout {
                        required property var modelData
                        spacing: 5
                        SymbolIcon { name: modelData.icon; color: Theme.neonGreen }
                        Text {
                            objectName: modelData.name
                            text: modelData.text
                            color: Theme.textPrimary
                            font.pixelSize: Theme.callout
                        }
                    }
                }
            }
        }
    }
}
