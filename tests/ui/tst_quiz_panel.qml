import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

// Views hang below a visible root: the test case item itself is never shown.
Item {
    id: stage
    width: 900
    height: 700

    TestCase {
        id: testCase
        name: "QuizPanel"
        when: windowShown

        Component {
            id: quizComponent
            QuizPanel { width: 860 }
        }

        function makeQuiz(controller) {
            const view = createTemporaryObject(quizComponent, stage, { controller: controller })
            verify(view !== null)
            return view
        }

        function addCard(controller, topic, prompt, answer) {
            controller.cards.newCardTopicText = topic
            controller.cards.newCardPromptText = prompt
            controller.cards.newCardAnswerText = answer
            controller.cards.addStudyCard()
        }

        function typeInto(field, text) {
            field.forceActiveFocus()
            for (const ch of text)
                keyClick(ch)
        }

        function test_emptyStateWithoutCard() {
            const c = Harness.newController()
            const view = makeQuiz(c)
            verify(findChild(view, "quizEmptyState").visible)
            verify(!findChild(view, "cardBlock").visible)
            verify(!findChild(view, "answerField").visible)

            mouseClick(findChild(view, "pickCardButton"))
            verify(c.cards.quizFeedback !== "")
            const feedback = findChild(view, "quizFeedback")
            verify(feedback.visible)
            compare(feedback.text, c.cards.quizFeedback)
            verify(findChild(view, "quizEmptyState").visible)
        }

        // A wrong answer by Return shows the expected answer; a right one by Return hides it and counts.
        function test_returnSubmitsTheAnswer() {
            const c = Harness.newController()
            addCard(c, "geo", "Capital of France?", "Paris")
            const view = makeQuiz(c)
            mouseClick(findChild(view, "pickCardButton"))
            verify(findChild(view, "cardBlock").visible)
            verify(!findChild(view, "quizEmptyState").visible)
            compare(findChild(view, "cardPrompt").text, "Capital of France?")
            compare(findChild(view, "cardTopicChip").text, "geo")
            compare(findChild(view, "cardCounters").text, "OK 0 / Miss 0")

            const answer = findChild(view, "answerField")
            const expected = findChild(view, "expectedAnswer")
            verify(!expected.visible)
            typeInto(answer, "Lyon")
            compare(c.cards.quizAnswerText, "Lyon")
            keyClick(Qt.Key_Return)
            compare(findChild(view, "cardCounters").text, "OK 0 / Miss 1")
            verify(expected.visible)
            compare(expected.text, "Expected: Paris")
            compare(findChild(view, "quizFeedback").text, c.cards.quizFeedback)

            answer.selectAll()
            typeInto(answer, "paris")
            keyClick(Qt.Key_Return)
            compare(c.cards.activeStudyCard.correctCount, 1)
            verify(!expected.visible)
            compare(answer.text, "")
        }

        function test_revealThenNext() {
            const c = Harness.newController()
            addCard(c, "", "2 + 2?", "4")
            addCard(c, "", "3 + 3?", "6")
            const view = makeQuiz(c)
            mouseClick(findChild(view, "pickCardButton"))
            compare(findChild(view, "cardTopicChip").text, "No topic")

            const expected = findChild(view, "expectedAnswer")
            mouseClick(findChild(view, "revealButton"))
            verify(expected.visible)
            compare(expected.text, "Expected: " + c.cards.activeStudyCard.expectedAnswer)

            mouseClick(findChild(view, "nextButton"))
            compare(c.cards.quizFeedback, "Next card selected.")
            verify(!expected.visible)

            c.settings.setLanguage(AppLanguage.Value.russian)
            compare(findChild(view, "cardTopicChip").text, "Без темы")
            compare(findChild(view, "pickCardButton").text, "Выбрать карточку")
        }

        function test_subtitleFollowsRequiredProofs_data() {
            return [
                { tag: "one", proofs: 1, text: "Solve 1 unique card in the current topic." },
                { tag: "three", proofs: 3, text: "Solve 3 unique cards in the current topic." },
                { tag: "off", proofs: 0, text: "Proof is off. The timer alone unlocks breaks." },
            ]
        }

        function test_subtitleFollowsRequiredProofs(data) {
            const c = Harness.newController()
            const view = makeQuiz(c)
            c.settings.requiredProofsText = String(data.proofs)
            c.settings.saveSettings()
            compare(findChild(view, "panelSubtitle").text, data.text)
            compare(findChild(view, "panelTitle").text, "Card proof")
        }

        // Typing a topic writes it at once but leaves the active card alone.
        function test_topicFieldDoesNotSwitchTheCard() {
            const c = Harness.newController()
            addCard(c, "geo", "Capital of France?", "Paris")
            addCard(c, "math", "2 + 2?", "4")
            const view = makeQuiz(c)
            mouseClick(findChild(view, "pickCardButton"))
            const before = c.cards.activeStudyCard.id
            typeInto(findChild(view, "quizTopicField"), "math")
            compare(c.session.currentStudyTopicText, "math")
            compare(c.cards.activeStudyCard.id, before)
        }
    }
}
