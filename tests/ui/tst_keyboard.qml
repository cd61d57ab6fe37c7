import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

// The whole window by keyboard alone: Tab reaches every control of every section and always moves
// on, the control in focus shows its ring and is in sight, keys press buttons, Escape leaves a field.
Item {
    id: stage
    width: 1366
    height: 768

    TestCase {
        id: testCase
        name: "Keyboard"
        when: windowShown

        Component {
            id: viewComponent
            ContentView {}
        }

        property var view
        property var controller

        function init() {
            controller = Harness.newController()
            view = createTemporaryObject(viewComponent, stage, {
                controller: controller, account: Harness.newAccount(controller), width: stage.width, height: stage.height })
            Harness.newAccount(controller).continueAsGuest()
            controller.settings.setProModeEnabled(true)
            controller.plan.newStudyTaskText = "Read chapter 3"
            controller.plan.addStudyTask()
            waitForRendering(view)
        }

        function focused() { return view.Window.window.activeFocusItem }

        function ringOf(item) {
            for (let i = 0; i < item.children.length; ++i) {
                if (item.children[i].objectName === "focusRing")
                    return item.children[i]
            }
            // Fields draw it on their background, switches on their indicator.
            for (const part of [item.background, item.indicator]) {
                const ring = part ? ringOf(part) : null
                if (ring)
                    return ring
            }
            return null
        }

        function inSight(item) {
            const area = findChild(view, "mainArea")
            const inMain = item.mapToItem(area, 0, 0, item.width, item.height)
            const sidebar = findChild(view, "sidebarArea")
            const inSidebar = item.mapToItem(sidebar, 0, 0, item.width, item.height)
            const within = (r, box) => r.x >= -1 && r.y >= -1 && r.x + r.width <= box.width + 1 && r.y + r.height <= box.height + 1
            return within(inMain, area) || within(inSidebar, sidebar)
        }

        // Tab from the section's entry in the sidebar until focus comes back to it.
        function test_tabReachesEverySectionsControlsAndComesBack_data() {
            return ["focus", "progress", "coach", "cards", "plan", "rules", "activity"].map(s => ({ tag: s, section: s }))
        }

        function test_tabReachesEverySectionsControlsAndComesBack(data) {
            const entry = findChild(view, "section_" + data.section)
            mouseClick(entry)
            waitForRendering(view)
            entry.forceActiveFocus(Qt.TabFocusReason)
            const before = controller.settings.blockedAppsText
            const seen = []
            for (let step = 0; step < 200; ++step) {
                const previous = focused()
                keyClick(Qt.Key_Tab)
                const now = focused()
                verify(now !== previous, "Tab stayed on " + (now ? now.objectName || now : "nothing") + " after " + seen.join(", "))
                if (now === entry)
                    break
                seen.push(now.objectName || String(now).split("(")[0])
                const ring = ringOf(now)
                verify(ring !== null && ring.visible, "no focus ring on " + seen[seen.length - 1])
                verify(inSight(now), seen[seen.length - 1] + " has focus out of sight")
            }
            compare(focused(), entry, "Tab never came back to the sidebar: " + seen.join(", "))
            // The way round passes through the command bar of the main area, not only the sidebar.
            verify(seen.indexOf("commandStopGuard") >= 0, seen.join(", "))
            // Walking through the list editors typed nothing into them.
            compare(controller.settings.blockedAppsText, before)
            if (data.section === "rules")
                verify(seen.indexOf("blockedAppsEditorText") >= 0, seen.join(", "))

            // Shift+Tab walks back the same way.
            keyClick(Qt.Key_Backtab)
            compare(focused().objectName || String(focused()).split("(")[0], seen[seen.length - 1])
        }

        function test_keysPressAFocusedButton_data() {
            return [
                { tag: "Return", key: Qt.Key_Return },
                { tag: "Enter", key: Qt.Key_Enter },
                { tag: "Space", key: Qt.Key_Space }
            ]
        }

        function test_keysPressAFocusedButton(data) {
            const lock = findChild(view, "commandManualLock")
            lock.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(controller.session.mode, SessionState.Mode.locked)

            // The sidebar's entries and the language segments answer the same keys.
            const cards = findChild(view, "section_cards")
            cards.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(view.selectedSection, "cards")
            const russian = findChild(view, "language_" + AppLanguage.Value.russian)
            russian.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(controller.settings.language, AppLanguage.Value.russian)
        }

        // Start Study turns disabled once pressed: the keyboard goes on to the next button.
        function test_startingFromTheKeyboardKeepsTheFocusOnAButton() {
            const start = findChild(view, "startStudyButton")
            start.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            compare(controller.session.mode, SessionState.Mode.studying)
            tryVerify(() => focused().objectName === "manualBreakButton", 5000, "focus is on " + focused().objectName)
        }

        function test_escapeLeavesAFieldForItsSectionAndKeepsTheText() {
            mouseClick(findChild(view, "section_plan"))
            waitForRendering(view)
            const field = findChild(view, "workspaceTaskField")
            field.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_Escape)
            verify(focused() !== field)
            verify(focused().keyboardSection === true, "focus went to " + focused())
            compare(controller.plan.newStudyTaskText, "x")
            verify(ringOf(focused()).visible)
            // Tab goes on from the section into its controls again.
            keyClick(Qt.Key_Tab)
            verify(focused() !== null && focused() !== view)
        }

        // After Escape, Tab and Shift+Tab go on from where the field was, not from the top of the window.
        function test_tabAfterEscapeGoesOnFromTheField_data() {
            return [
                { tag: "Tab", key: Qt.Key_Tab, forward: true },
                { tag: "Shift+Tab", key: Qt.Key_Backtab, forward: false }
            ]
        }

        function test_tabAfterEscapeGoesOnFromTheField(data) {
            mouseClick(findChild(view, "section_plan"))
            waitForRendering(view)
            const field = findChild(view, "workspaceTaskField")
            const expected = field.nextItemInFocusChain(data.forward)
            field.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Escape)
            verify(focused() !== field)
            keyClick(data.key)
            compare(focused(), expected, "focus went to " + (focused().objectName || focused()))
        }

        function test_settingsSaveIsConfirmedBesideTheButton() {
            mouseClick(findChild(view, "section_rules"))
            waitForRendering(view)
            const feedback = findChild(view, "saveFeedback")
            compare(feedback.opacity, 0)
            const save = findChild(view, "saveSettingsButton")
            save.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(findChild(view, "saveFeedbackText").text, "Settings saved.")
            verify(feedback.shown)
            tryVerify(() => !feedback.shown, 10000)
        }

        // The ring of each mode's colour stands out from the darkest background by at least 3:1.
        function test_focusRingContrast_data() {
            return [SessionState.Mode.ready, SessionState.Mode.locked, SessionState.Mode.studying,
                    SessionState.Mode.breakTime].map(m => ({ tag: "mode " + m, mode: m }))
        }

        function test_focusRingContrast(data) {
            const luminance = c => {
                const channel = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
                return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
            }
            const ring = Theme.opaque(Theme.modeColor(data.mode))
            for (const back of [Theme.bgTop, Theme.bgBottom]) {
                const ratio = (luminance(ring) + 0.05) / (luminance(back) + 0.05)
                verify(ratio >= 3, "contrast " + ratio.toFixed(2))
            }
        }
    }

    // Where the keyboard starts, on each screen the window changes to by itself, and what Enter does in
    // the sign-in fields.
    TestCase {
        name: "KeyboardStart"
        when: windowShown

        Component {
            id: startComponent
            ContentView {}
        }

        property var view
        property var controller
        property var account

        function start(signedIn, studying) {
            controller = Harness.newController()
            account = Harness.newAccount(controller)
            if (signedIn)
                account.continueAsGuest()
            if (studying)
                controller.session.startStudy()
            view = createTemporaryObject(startComponent, stage, {
                controller: controller, account: account, width: stage.width, height: stage.height })
            waitForRendering(view)
        }
        function focused() { return view.Window.window.activeFocusItem }
        function focusedName() { return focused() ? focused().objectName || String(focused()) : "nothing" }

        function test_focusStartsOnTheFirstControl_data() {
            return [
                { tag: "start", signedIn: false, then: "", expected: "emailField" },
                { tag: "start signed in", signedIn: true, then: "", expected: "startStudyButton" },
                // Start Study cannot be pressed while a session runs: the section's entry takes the keyboard.
                { tag: "start in a session", signedIn: true, studying: true, then: "", expected: "section_focus" },
                { tag: "after sign-in", signedIn: false, then: "guest", expected: "startStudyButton" },
                { tag: "after sign-out", signedIn: true, then: "signOut", expected: "emailField" }
            ]
        }

        function test_focusStartsOnTheFirstControl(data) {
            start(data.signedIn, data.studying === true)
            if (data.then === "guest") {
                findChild(view, "emailField").forceActiveFocus(Qt.TabFocusReason)
                mouseClick(findChild(view, "guestButton"))
            } else if (data.then === "signOut") {
                // Sign Out is pressed from the keyboard, so the focus sat on the button that goes away.
                const signOut = findChild(view, "signOutButton")
                signOut.forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Space)
            }
            tryVerify(() => focused() !== null && focused().objectName === data.expected, 5000,
                      "focus is on " + focusedName())
            verify(focused().visible)
        }

        // Dismissing a notice from the keyboard goes on to the next notice, then to the first control.
        function test_dismissingANoticeKeepsTheKeyboardInTheWindow() {
            start(true)
            Harness.blockStorage(controller)
            controller.plan.newStudyTaskText = "Read chapter 4"
            controller.plan.addStudyTask()
            controller.cards.newCardPromptText = "2 + 2"
            controller.cards.newCardAnswerText = "4"
            controller.cards.addStudyCard()
            verify(controller.notices.count >= 2)
            waitForRendering(view)
            findChild(findChild(view, "notice_0"), "dismissNotice").forceActiveFocus(Qt.TabFocusReason)
            while (controller.notices.count > 1) {
                const count = controller.notices.count
                keyClick(Qt.Key_Space)
                compare(controller.notices.count, count - 1)
                tryVerify(() => focused() !== null && focused().objectName === "dismissNotice" && focused().visible, 5000,
                          "focus is on " + focusedName())
            }
            keyClick(Qt.Key_Space)
            compare(controller.notices.count, 0)
            tryVerify(() => focused() !== null && focused().objectName === "startStudyButton", 5000, "focus is on " + focusedName())
        }

        function test_enterInASignInFieldDoesWhatItsButtonDoes_data() {
            return [
                { tag: "e-mail", field: "emailField", text: "not-an-address", button: "sendCodeButton" },
                { tag: "code", field: "codeField", text: "123456", button: "verifyButton" }
            ]
        }

        function test_enterInASignInFieldDoesWhatItsButtonDoes(data) {
            // What the button says, from a screen of its own.
            start(false)
            const before = account.statusText
            account.emailText = data.field === "emailField" ? data.text : ""
            account.codeText = data.field === "codeField" ? data.text : ""
            mouseClick(findChild(view, data.button))
            const byButton = account.statusText
            verify(byButton !== before, "the button changed nothing")

            start(false)
            account.emailText = data.field === "emailField" ? data.text : ""
            account.codeText = data.field === "codeField" ? data.text : ""
            findChild(view, data.field).forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(account.statusText, byButton)
        }
    }
}
