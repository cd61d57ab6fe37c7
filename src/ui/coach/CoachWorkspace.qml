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
    readonly property bool running: account.coach.running

    width: parent ? parent.width : implicitWidth
    spacing: 26

    Panel {
        objectName: "coachPanel"
        title: Texts.ai_coach
        subtitle: Texts.ai_coach_subtitle
        spacing: 12
        GlassField {
            objectName: "coachTopicField"
            placeholderText: Texts.topic_or_goal
            text: coach.account.coach.prompt
            onTextEdited: coach.account.coach.prompt = text
            Layout.fillWidth: true
        }
        AdaptiveRow {
            NeonButton {
                objectName: "generateButton"
                text: coach.running ? Texts.generating : Texts.generate_plan_cards
                symbol: "sparkles"
                enabled: !coach.running
                onClicked: coach.account.coach.generateAIPlanAndCards()
            }
            GlassButton {
                objectName: "localPackButton"
                text: Texts.local_pack
                symbol: "wand.and.stars"
                enabled: !coach.running
                onClicked: coach.account.coach.addLocalCoachPack()
            }
        }
        TextEdit {
            objectName: "coachOutput"
            text: coach.account.coach.outputText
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
            title: Texts.current_progress_context
            spacing: 10
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            StatusLine {
                objectName: "characterLine"
                title: Texts.character
                value: coach.controller.progress.characterTitleText + ", " + coach.controller.progress.levelText
            }
            StatusLine {
                objectName: "xpLine"
                title: "XP"
                value: coach.controller.progress.xpText
            }
            StatusLine {
                objectName: "streakLine"
                title: Texts.streak
                value: coach.controller.progress.streakText
            }
            StatusLine {
                objectName: "activeTopicLine"
                title: Texts.topic
                value: coach.controller.session.activeTopicDisplay
            }
        }
        Panel {
            objectName: "generatedContentPanel"
            title: Texts.generated_content_lands_here
            spacing: 10
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            StatusLine {
                objectName: "taskCountLine"
                title: Texts.tasks
                value: String(coach.controller.plan.model.count)
            }
            StatusLine {
                objectName: "cardCountLine"
                title: Texts.cards
                value: String(coach.controller.cards.model.count)
            }
            StatusLine {
                objectName: "topicCardCountLine"
                title: Texts.topic_cards
                value: String(coach.controller.cards.topicCardCount)
            }
        }
    }
}
