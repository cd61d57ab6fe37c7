import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Answering recall cards: the topic, the active card with its counters, the answer and the
// quiz actions. Every value and action is the controller's.
Panel {
    id: quiz
    required property GuardController controller

    function t(key) { return L10n.t(key, controller.language) }

    title: t("card_proof")
    subtitle: controller.cardProofDescription

    AdaptiveRow {
        GlassField {
            objectName: "quizTopicField"
            text: quiz.controller.currentStudyTopicText
            placeholderText: quiz.t("current_study_topic")
            Layout.fillWidth: true
            onTextEdited: quiz.controller.currentStudyTopicText = text
        }
        GlassButton {
            objectName: "pickCardButton"
            text: quiz.t("pick_card")
            symbol: "shuffle"
            onClicked: quiz.controller.selectNextStudyCard(true)
        }
    }

    ColumnLayout {
        objectName: "cardBlock"
        visible: quiz.controller.hasActiveStudyCard
        spacing: 12
        Layout.fillWidth: true

        RowLayout {
            Layout.fillWidth: true
            Pill {
                objectName: "cardTopicChip"
                text: quiz.controller.activeCardTopicText
                horizontalPadding: 9
                verticalPadding: 5
                radius: height / 2
                color: Theme.glassFill
                border.color: Theme.alpha(Theme.glassStroke, 0.65)
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "cardCounters"
                text: quiz.controller.activeCardCountersText
                color: Theme.textSecondary
                font.pixelSize: Theme.caption
            }
        }
        Text {
            objectName: "cardPrompt"
            text: quiz.controller.activeStudyCard.prompt
            color: Theme.textPrimary
            font.pixelSize: Theme.title3
            font.bold: true
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        AdaptiveRow {
            GlassField {
                objectName: "answerField"
                text: quiz.controller.quizAnswerText
                placeholderText: quiz.t("answer_from_memory")
                Layout.fillWidth: true
                onTextEdited: quiz.controller.quizAnswerText = text
                onAccepted: quiz.controller.submitQuizAnswer()
            }
            NeonButton {
                objectName: "submitButton"
                text: quiz.t("submit")
                onClicked: quiz.controller.submitQuizAnswer()
            }
            GlassButton {
                objectName: "revealButton"
                text: quiz.t("reveal")
                onClicked: quiz.controller.revealQuizAnswer()
            }
            GlassButton {
                objectName: "nextButton"
                text: quiz.t("next")
                onClicked: quiz.controller.selectNextStudyCard(true)
            }
        }
        TextEdit {
            objectName: "expectedAnswer"
            visible: quiz.controller.hasQuizRevealedAnswer
            text: quiz.t("expected") + ": " + quiz.controller.quizRevealedAnswer
            readOnly: true
            selectByMouse: true
            color: Theme.textSecondary
            selectionColor: Theme.alpha(Theme.neonPurple, 0.6)
            font.family: Theme.monospace
            font.pixelSize: Theme.body
            wrapMode: TextEdit.Wrap
            Layout.fillWidth: true
        }
    }

    EmptyState {
        objectName: "quizEmptyState"
        visible: !quiz.controller.hasActiveStudyCard
        icon: "rectangle.stack.badge.plus"
        title: quiz.t("no_card_selected")
        message: quiz.t("no_card_message")
    }

    Text {
        objectName: "quizFeedback"
        text: quiz.controller.quizFeedback
        color: Theme.textSecondary
        font.pixelSize: Theme.callout
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
