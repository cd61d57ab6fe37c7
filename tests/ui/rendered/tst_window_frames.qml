import QtQuick
import QtQuick.Window
import QtTest
import Studymoat.UI
import Studymoat.Testing

// The whole window as it is drawn, on an X display with Mesa's OpenGL: what a counted second costs.
Item {
    id: stage
    width: 1240
    height: 820

    TestCase {
        name: "WindowFrames"
        when: windowShown

        Component {
            id: viewComponent
            ContentView { anchors.fill: parent }
        }

        function test_aSecondTakesOneFrame_data() {
            const rows = ["focus", "progress", "coach", "cards", "plan", "rules", "activity"].map(
                section => ({ tag: section + ", counting", section: section, counting: true }))
            // The idle time changes every second whether a session counts or not.
            return rows.concat([{ tag: "activity, idle time", section: "activity", counting: false }])
        }
        // What changes every second lies above the window's kept picture, so a second costs one
        // frame; a change inside the picture would draw it again first and cost a frame more.
        function test_aSecondTakesOneFrame(data) {
            const c = Harness.newController()
            Harness.newAccount(c).continueAsGuest()
            Harness.setFrontmost(c, "Anki")
            Harness.setIdle(c, 0)
            const view = createTemporaryObject(viewComponent, stage, { controller: c, account: Harness.newAccount(c) })
            view.selectedSection = data.section
            if (data.counting)
                c.session.startStudy()
            Harness.tick(c, 1)
            waitForRendering(stage)
            wait(1000)
            const window = stage.Window.window
            const shown = () => data.counting ? c.session.primaryTimerText : c.session.idleText
            for (let second = 1; second <= 3; ++second) {
                let frames = 0
                const count = () => ++frames
                window.frameSwapped.connect(count)
                Harness.setIdle(c, data.counting ? 0 : second)
                const before = shown()
                Harness.tick(c, 1)
                verify(shown() !== before)
                tryVerify(() => frames >= 1, 5000)
                // Any frame the change still asked for would follow at once.
                wait(700)
                window.frameSwapped.disconnect(count)
                compare(frames, 1, "second " + second)
            }
        }
    }
}
