import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Answering recall cards: the topic, the active card with its counters, the answer and the
// quiz actions. Every value and action is the controller's.
Panel {
    id: quiz
    required property GuardController controller

    title: Texts.card_proof
    subtitle: controller.cards.cardProofDescription

    // An answer's verdict is said at once: the keyboard stays in the answer field.
    function submit() {
        controller.cards.submitQuizAnswer()
        ScreenReader.say(quiz, controller.cards.quizFeedback)
    }

    AdaptiveRow {
        GlassField {
            objectName: "quizTopicField"
            text: quiz.controller.session.currentStudyTopicText
            placeholderText: Texts.current_study_topic
            Layout.fillWidth: true
            onTextEdited: quiz.controller.session.currentStudyTopicText = text
        }
        GlassButton {
            objectName: "pickCardButton"
            text: Texts.pick_card
            symbol: "shuffle"
            onClicked: quiz.controller.cards.selectNextStudyCard(true)
        }
    }

    ColumnLayout {
        objectName: "cardBlock"
        visible: quiz.controller.cards.hasActiveStudyCard
        spacing: 12
        Layout.fillWidth: true

        // The topic takes what the counters leave, and wraps there when it is long.
        RowLayout {
            Layout.fillWidth: true
            Pill {
                objectName: "cardTopicChip"
                text: quiz.controller.cards.activeCardTopicText
                horizontalPadding: 9
                verticalPadding: 5
                radius: Math.min(height / 2, 14)
                color: Theme.glassFill
                border.color: Theme.alpha(Theme.glassStroke, 0.65)
                Layout.maximumWidth: implicitWidth
                Layout.fillWidth: true
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "cardCounters"
                text: quiz.controller.cards.activeCardCountersText
                color: Theme.textSecondary
                font.pixelSize: Theme.caption
            }
        }
        Text {
            objectName: "cardPrompt"
            text: quiz.controller.cards.activeStudyCard.prompt
            color: Theme.textPrimary
            font.pixelSize: Theme.title3
            font.bold: true
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: Texts.question + ": " + text
        }
        AdaptiveRow {
            GlassField {
                objectName: "answerField"
                text: quiz.controller.cards.quizAnswerText
                placeholderText: Texts.answer_from_memory
                Layout.fillWidth: true
                onTextEdited: quiz.controller.cards.quizAnswerText = text
                onAccepted: quiz.submit()
            }
            NeonButton {
                objectName: "submitButton"
                text: Texts.submit
                onClicked: quiz.submit()
            }
            GlassButton {
                objectName: "revealButton"
                text: Texts.reveal
                onClicked: quiz.controller.cards.revealQuizAnswer()
            }
            GlassButton {
                objectName: "nextButton"
                text: Texts.next
                onClicked: quiz.controller.cards.selectNextStudyCard(true)
            }
        }
        TextEdit {
            objectName: "expectedAnswer"
            visible: quiz.controller.cards.hasQuizRevealedAnswer
            text: Texts.expected + ": " + quiz.controller.cards.quizRevealedAnswer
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
        visible: !quiz.controller.cards.hasActiveStudyCard
        icon: "rectangle.stack.badge.plus"
        title: Texts.no_card_selected
        message: Texts.no_card_message
    }

    Text {
        objectName: "quizFeedback"
        text: quiz.controller.cards.quizFeedback
        Accessible.role: Accessible.StatusBar
        Accessible.name: text
        color: Theme.textSecondary
        font.pixelSize: Theme.callout
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
