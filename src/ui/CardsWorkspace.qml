import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Building the card bank: the quiz on top, the form for a new card, and the whole bank.
ColumnLayout {
    id: cardsView
    required property GuardController controller

    function t(key) { return L10n.t(key, controller.language) }

    // The controller answers an added card, or what is missing, in the quiz's feedback; the form shows
    // that answer under itself, where the student is looking.
    function addCard() {
        const before = controller.studyCardCount
        controller.addStudyCard()
        cardFormMessage.isError = controller.studyCardCount === before
        cardFormMessage.text = controller.quizFeedback
    }

    // The form's message is the quiz feedback of that moment, which a language switch resets: so is this.
    Connections {
        target: cardsView.controller
        function onLanguageChanged() { cardFormMessage.text = "" }
    }

    width: parent ? parent.width : implicitWidth
    spacing: 26

    QuizPanel { controller: cardsView.controller }

    Panel {
        objectName: "addCardPanel"
        title: cardsView.t("add_card")
        subtitle: cardsView.t("add_card_subtitle")
        spacing: 10
        AdaptiveRow {
            GlassField {
                objectName: "newCardTopicField"
                placeholderText: cardsView.t("topic_blank")
                text: cardsView.controller.newCardTopicText
                onTextEdited: cardsView.controller.newCardTopicText = text
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }
            GlassField {
                objectName: "newCardPromptField"
                placeholderText: cardsView.t("question")
                text: cardsView.controller.newCardPromptText
                onTextEdited: cardsView.controller.newCardPromptText = text
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }
        }
        AdaptiveRow {
            GlassField {
                objectName: "newCardAnswerField"
                placeholderText: cardsView.t("expected_answer")
                text: cardsView.controller.newCardAnswerText
                onTextEdited: cardsView.controller.newCardAnswerText = text
                onAccepted: cardsView.addCard()
                Layout.fillWidth: true
            }
            GlassButton {
                objectName: "addCardButton"
                text: cardsView.t("add_card")
                symbol: "plus"
                onClicked: cardsView.addCard()
            }
        }
        FormMessage { id: cardFormMessage; objectName: "cardFormMessage" }
    }

    Panel {
        objectName: "cardBankPanel"
        title: cardsView.t("card_bank")
        subtitle: cardsView.controller.cardBankSubtitle
        CardList { controller: cardsView.controller }
    }
}
