import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

Item {
    id: root
    width: 1000
    height: 1000

    Component { id: cardsComponent; CardsWorkspace {} }

    TestCase {
        name: "CardsWorkspace"
        when: windowShown

        property var controller
        property var view

        function init() {
            controller = Harness.newController()
            view = createTemporaryObject(cardsComponent, root, { controller: controller })
            verify(view)
            waitForRendering(view)
        }

        // The list builds its rows when it lays itself out.
        function rowAt(index) {
            const list = child("cardRepeater")
            tryVerify(() => list.itemAtIndex(index) !== null, 2000, "no row " + index)
            return list.itemAtIndex(index)
        }

        function child(name, parentItem) {
            const item = findChild(parentItem || view, name)
            verify(item, name)
            return item
        }

        function type(field, text) {
            mouseClick(field)
            field.selectAll()
            for (const ch of text)
                keyClick(ch)
        }

        function subtitle() { return child("panelSubtitle", child("cardBankPanel")).text }

        function test_emptyBankThenReturnAddsACard() {
            verify(child("cardsEmptyState").visible)
            compare(child("cardRepeater").count, 0)
            compare(subtitle(), "0 total, 0 matching current topic.")

            type(child("newCardPromptField"), "2+2")
            compare(controller.cards.newCardPromptText, "2+2")
            type(child("newCardAnswerField"), "4|four")
            compare(controller.cards.newCardAnswerText, "4|four")
            keyClick(Qt.Key_Return)

            compare(controller.cards.model.count, 1)
            compare(child("cardRepeater").count, 1)
            compare(child("cardsEmptyState").visible, false)
            compare(subtitle(), "1 total, 1 matching current topic.")
            const row = rowAt(0)
            compare(child("rowPrompt", row).text, "2+2")
            compare(child("rowAnswer", row).text, "4|four")
            compare(child("rowTopic", row).text, "No topic")
            compare(child("rowCounters", row).text, "OK 0 / Miss 0")
            compare(child("rowSchedule", row).text, "New")
            compare(child("dueByTopic").text, "Nothing is due today.")
            // Once answered, the row tells when the card comes back and how well it is remembered.
            controller.cards.quizAnswerText = "four"
            controller.cards.submitQuizAnswer()
            verify(/^Due [A-Z][a-z]{2} [0-9]{1,2} · Recall 100 %$/.test(child("rowSchedule", rowAt(0)).text), child("rowSchedule", rowAt(0)).text)
        }

        function test_returnWithBlankQuestionKeepsTheFields() {
            type(child("newCardAnswerField"), "42")
            keyClick(Qt.Key_Return)
            compare(controller.cards.model.count, 0)
            compare(controller.cards.quizFeedback, "Card needs both a question and an expected answer.")
            compare(child("newCardAnswerField").text, "42")
            verify(child("cardsEmptyState").visible)
        }

        function test_everyTopicIsListedAndDeleteRemovesTheRow() {
            controller.session.currentStudyTopicText = "math"
            for (const card of [{ topic: "history", prompt: "1066?" }, { topic: "", prompt: "2+2" }]) {
                controller.cards.newCardTopicText = card.topic
                controller.cards.newCardPromptText = card.prompt
                controller.cards.newCardAnswerText = "x"
                mouseClick(child("addCardButton"))
            }
            compare(child("cardRepeater").count, 2)
            compare(subtitle(), "2 total, 1 matching current topic.")
            // Newest first; the blank topic was filed under the current one.
            compare(child("rowPrompt", rowAt(0)).text, "2+2")
            compare(child("rowTopic", rowAt(0)).text, "math")
            compare(child("rowTopic", rowAt(1)).text, "history")

            // Let the layouts place the new rows before aiming at one of them.
            waitForRendering(view)
            mouseClick(child("deleteCardButton", rowAt(0)))
            compare(controller.cards.model.count, 1)
            compare(child("cardRepeater").count, 1)
            const list = child("cardRepeater")
            tryVerify(() => list.itemAtIndex(0) && findChild(list.itemAtIndex(0), "rowPrompt").text === "1066?", 2000)
            compare(subtitle(), "1 total, 0 matching current topic.")
        }

        function test_languageRelabelsTheForm() {
            controller.settings.setLanguage(AppLanguage.Value.russian)
            compare(child("addCardButton").text, "Добавить карточку")
            compare(child("newCardTopicField").placeholderText, "Тема, пусто = текущая")
            compare(subtitle(), "Всего: 0, по текущей теме: 0.")
        }
    }
}
