import QtQuick
import QtQuick.Window
import QtTest
import Studymoat.UI
import Studymoat.Testing

// Every screen of the window as the display shows it, saved for a comparison of the two ways of
// drawing (tst_software_look runs this file once with OpenGL and once with the software renderer).
// What is saved is read back from the X server, so what the software renderer left undrawn after a
// change (it draws only what changed) is in the picture too. Each picture goes into a folder named
// after the graphics API that drew it.
Item {
    id: stage
    width: 1240
    height: 820

    TestCase {
        name: "Screens"
        when: windowShown

        Component {
            id: viewComponent
            ContentView { anchors.fill: parent }
        }

        readonly property var sectionNames: ["focus", "progress", "coach", "cards", "plan", "rules", "activity"]

        function folder() {
            const api = stage.GraphicsInfo.api === GraphicsInfo.Software ? "software"
                      : stage.GraphicsInfo.api === GraphicsInfo.OpenGL ? "opengl" : "other"
            return Harness.screenshotFolder() + "/" + api
        }

        // Saved once the screen has stopped changing: a transition that is still running would be
        // caught at another point in each run.
        function save(name) {
            stage.forceActiveFocus()
            const window = stage.Window.window
            // Each look is taken after a frame of its own, so two alike in a row are the screen
            // at rest.
            // (tryVerify() would count only its own pauses, not the waits for frames.)
            let last = ""
            let settled = false
            for (const end = Date.now() + 30000; !settled && Date.now() < end;) {
                window.update()
                waitForRendering(stage, 2000)
                const now = Harness.screenFingerprint(window)
                settled = now !== "" && now === last
                last = now
            }
            verify(settled, "the screen keeps changing before " + name)
            verify(Harness.saveScreen(window, folder() + "/" + name + ".png"), name)
        }

        function test_screens_data() {
            return [{ tag: "en", language: AppLanguage.Value.english }, { tag: "ru", language: AppLanguage.Value.russian }]
        }
        function test_screens(data) {
            verify(Harness.screenshotFolder() !== "", "STUDYMOAT_UI_SCREENSHOTS names no folder")
            const c = Harness.newController()
            c.settings.setLanguage(data.language)
            Harness.setFrontmost(c, "Anki")
            Harness.setIdle(c, 0)
            const view = createTemporaryObject(viewComponent, stage, { controller: c, account: Harness.newAccount(c) })
            save(data.tag + "-signin")

            Harness.newAccount(c).continueAsGuest()
            c.settings.setProModeEnabled(true)
            c.cards.newCardTopicText = "Calculus"
            c.cards.newCardPromptText = "What is the derivative of x squared?"
            c.cards.newCardAnswerText = "2x"
            c.cards.addStudyCard()
            c.plan.newStudyTaskText = "Solve 5 quadratic equations"
            c.plan.addStudyTask()
            Harness.storeStudyDay(c, 1, 3600, 2)
            Harness.storeStudyDay(c, 3, 1500, 1)
            Harness.tick(c, 2)
            for (const section of sectionNames) {
                view.selectedSection = section
                save(data.tag + "-" + section)
            }
            // Counting: the clock, its ring and the sidebar change every second, each drawn over
            // what was there before.
            view.selectedSection = "focus"
            c.session.startStudy()
            for (let second = 0; second < 3; ++second)
                Harness.tick(c, 1)
            save(data.tag + "-focus-counting")
        }
    }
}
