import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The study character: avatar, title, level bar and the headline numbers.
Panel {
    id: character
    required property GuardController controller

    component Figure: RowLayout {
        property alias name: label.objectName
        property alias icon: symbol.name
        property alias text: label.text
        spacing: 5
        SymbolIcon { id: symbol; color: Theme.neonGreen }
        // The focus total counts the seconds: drawn above the window's kept picture (see LivePart).
        LivePart {
            Text {
                id: label
                color: Theme.textPrimary
                font.pixelSize: Theme.callout
            }
        }
    }

    title: Texts.character_progress
    subtitle: Texts.character_progress_subtitle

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
                name: character.controller.progress.userProgress.avatarSymbol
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
                text: character.controller.progress.characterTitleText
                color: Theme.textPrimary
                font.pixelSize: Theme.title2
                font.bold: true
            }
            // The XP of each counted minute moves the level and its bar: drawn above the window's
            // kept picture (see LivePart).
            LivePart {
                Text {
                    objectName: "levelText"
                    text: character.controller.progress.levelText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.headline
                }
            }
            LivePart {
                Layout.fillWidth: true
                NeonProgressBar {
                    objectName: "levelBar"
                    value: character.controller.progress.levelProgress
                    anchors.fill: parent
                }
            }
            // Each figure binds its own text: the focus total changes every second while a session
            // counts, and only its label is to be laid out again then, not the row rebuilt.
            Flow {
                spacing: 14
                Layout.fillWidth: true
                Figure { name: "xpLabel"; icon: "sparkles"; text: character.controller.progress.xpText }
                Figure { name: "streakLabel"; icon: "flame"; text: character.controller.progress.streakText }
                Figure { name: "focusLabel"; icon: "timer"; text: character.controller.progress.totalFocusText }
            }
        }
    }
}
