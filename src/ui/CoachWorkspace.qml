import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The AI coach: a topic, the two ways to get a plan and cards, the coach's output, and beside it the
// progress context of the request and the plan and bank the results land in.
ColumnLayout {
    id: coach
    required property GuardController controller
    required property AccountFlows account
    readonly property bool running: controller.isAICoachRunning

    function t(key) { return L10n.t(key, controller.language) }

    width: parent ? parent.width : implicitWidth
    spacing: 26

    Panel {
        objectName: "coachPanel"
        title: coach.t("ai_coach")
        subtitle: coach.t("ai_coach_subtitle")
        spacing: 12
        GlassField {
            objectName: "coachTopicField"
            placeholderText: coach.t("topic_or_goal")
            text: coach.controller.aiPromptText
            onTextEdited: coach.controller.aiPromptText = text
            Layout.fillWidth: true
        }
        AdaptiveRow {
            NeonButton {
                objectName: "generateButton"
                text: coach.t(coach.running ? "generating" : "generate_plan_cards")
                symbol: "sparkles"
                enabled: !coach.running
                onClicked: coach.account.generateAIPlanAndCards()
            }
            GlassButton {
                objectName: "localPackButton"
                text: coach.t("local_pack")
                symbol: "wand.and.stars"
                enabled: !coach.running
                onClicked: coach.account.addLocalCoachPack()
            }
        }
        TextEdit {
            objectName: "coachOutput"
            text: coach.controller.aiOutputText
            readOnly: true
            selectByMouse: true
            color: Theme.textSecondary
            selectionColor: Theme.alpha(Theme.neonPurple, 0.6)
            selectedTextColor: Theme.textPrimary
            font.pixelSize: Theme.callout
            wrapMode: TextEdit.Wrap
            Layout.fillWidth: true
        }
    }

    ColumnGrid {
        minimumColumnWidth: 300
        columnSpacing: 18
        rowSpacing: 18
        Panel {
            objectName: "progressContextPanel"
            title: coach.t("current_progress_context")
            spacing: 10
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            StatusLine {
                objectName: "characterLine"
                title: coach.t("character")
                value: coach.controller.characterTitleText + ", " + coach.controller.levelText
            }
            StatusLine {
                objectName: "xpLine"
                title: "XP"
                value: coach.controller.xpText
            }
            StatusLine {
                objectName: "streakLine"
                title: coach.t("streak")
                value: coach.controller.streakText
            }
            StatusLine {
                objectName: "activeTopicLine"
                title: coach.t("topic")
                value: coach.controller.activeTopicDisplay
            }
        }
        Panel {
            objectName: "generatedContentPanel"
            title: coach.t("generated_content_lands_here")
            spacing: 10
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            StatusLine {
                objectName: "taskCountLine"
                title: coach.t("tasks")
                value: String(coach.controller.studyTaskCount)
            }
            StatusLine {
                objectName: "cardCountLine"
                title: coach.t("cards")
                value: String(coach.controller.studyCardCount)
            }
            StatusLine {
                objectName: "topicCardCountLine"
                title: coach.t("topic_cards")
                value: String(coach.controller.topicCardCount)
            }
        }
    }
}
