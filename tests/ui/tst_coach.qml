import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

Item {
    id: root
    width: 1000
    height: 800

    Component { id: coachComponent; CoachWorkspace {} }

    TestCase {
        name: "CoachWorkspace"
        when: windowShown

        property var controller
        property var account
        property var view

        function init() {
            controller = Harness.newController()
            account = Harness.newAccount(controller)
            view = createTemporaryObject(coachComponent, root, { controller: controller, account: account })
            verify(view)
            waitForRendering(view)
        }

        function child(name) {
            const item = findChild(view, name)
            verify(item, name)
            return item
        }

        function value(line) { return child(line + "Value").text }

        function test_startUp() {
            compare(child("coachOutput").text, "AI Coach can generate a plan and cards. Add an API key for model-backed "
                    + "suggestions, or use the local fallback.")
            compare(child("generateButton").text, "Generate Plan + Cards")
            verify(child("generateButton").enabled)
            verify(child("localPackButton").enabled)
            compare(value("taskCountLine"), "0")
            compare(value("cardCountLine"), "0")
            compare(value("topicCardCountLine"), "0")
            compare(value("activeTopicLine"), "All topics")
            compare(value("xpLine"), controller.progress.xpText)
            compare(value("characterLine"), controller.progress.characterTitleText + ", " + controller.progress.levelText)
        }

        function test_guestGenerateUsesTheLocalPack() {
            account.continueAsGuest()
            mouseClick(child("coachTopicField"))
            for (const ch of "algebra")
                keyClick(ch)
            compare(account.coach.prompt, "algebra")

            mouseClick(child("generateButton"))
            tryCompare(account.coach, "running", false)
            compare(value("taskCountLine"), "5")
            compare(value("cardCountLine"), "5")
            const output = child("coachOutput").text
            verify(output.startsWith("Local coach: "), output)
            verify(output.endsWith("\n\nAdded 5 tasks and 5 cards."), output)
            verify(child("generateButton").enabled)

            // The local pack adds its lists again.
            mouseClick(child("localPackButton"))
            compare(value("taskCountLine"), "10")
            compare(value("cardCountLine"), "10")
        }

        // A request to the server keeps both buttons disabled until its (failed) reply is applied.
        function test_buttonsWaitForARunningRequest() {
            Harness.setAccessMode(controller, AccountFlows.AccessMode.account)
            mouseClick(child("generateButton"))
            compare(account.coach.running, true)
            compare(child("generateButton").text, "Generating...")
            compare(child("generateButton").enabled, false)
            compare(child("localPackButton").enabled, false)
            compare(child("coachOutput").text, "AI Coach is thinking...")
            verify(child("coachTopicField").enabled)

            tryCompare(account.coach, "running", false, 5000)
            verify(child("generateButton").enabled)
            verify(child("localPackButton").enabled)
            const output = child("coachOutput").text
            verify(output.startsWith("Local coach fallback: "), output)
            verify(output.indexOf("\n\nAPI note: ") > 0, output)
            compare(value("cardCountLine"), "5")
        }
    }
}
