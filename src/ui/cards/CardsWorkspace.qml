import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Building the card bank: the quiz on top, the form for a new card, and the whole bank.
ColumnLayout {
    id: cardsView
    required property GuardController controller

    // The controller answers an added card, or what is missing, in the quiz's feedback; the form shows
    // that answer under itself, where the student is looking.
    function addCard() {
        const before = controller.cards.model.count
        controller.cards.addStudyCard()
        cardFormMessage.isError = controller.cards.model.count === before
        cardFormMessage.text = controller.cards.quizFeedback
    }

    // The form's message is the quiz feedback of that moment, which a language switch resets: so is this.
    Connections {
        target: cardsView.controller.settings
        function onLanguageChanged() { cardFormMessage.text = "" }
    }

    width: parent ? parent.width : implicitWidth
    spacing: 26

    QuizPanel { controller: cardsView.controller }

    Panel {
        objectName: "addCardPanel"
        title: Texts.add_card
        subtitle: Texts.add_card_subtitle
        spacing: 10
        // Each field as wide as its hint needs, and side by side the two are one height.
        AdaptiveRow {
            GlassField {
                objectName: "newCardTopicField"
                placeholderText: Texts.topic_blank
                text: cardsView.controller.cards.newCardTopicText
                onTextEdited: cardsView.controller.cards.newCardTopicText = text
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            GlassField {
                objectName: "newCardPromptField"
                placeholderText: Texts.question
                text: cardsView.controller.cards.newCardPromptText
                onTextEdited: cardsView.controller.cards.newCardPromptText = text
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
        AdaptiveRow {
            GlassField {
                objectName: "newCardAnswerField"
                placeholderText: Texts.expected_answer
                text: cardsView.controller.cards.newCardAnswerText
                onTextEdited: cardsView.controller.cards.newCardAnswerText = text
                onAccepted: cardsView.addCard()
                Layout.fillWidth: true
            }
            GlassButton {
                objectName: "addCardButton"
                text: Texts.add_card
                symbol: "plus"
                onClicked: cardsView.addCard()
            }
        }
        FormMessage { id: cardFormMessage; objectName: "cardFormMessage" }
    }

    Panel {
        objectName: "cardBankPanel"
        title: Texts.card_bank
        subtitle: cardsView.controller.cards.cardBankSubtitle
        Text {
            objectName: "dueByTopic"
            text: cardsView.controller.cards.dueByTopicText
            color: Theme.textSecondary
            font.pixelSize: Theme.callout
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        CardList { controller: cardsView.controller }
    }
}
