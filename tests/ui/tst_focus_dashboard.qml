import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

// Views hang below a visible root: the test case item itself is never shown.
Item {
    id: stage
    width: 1180
    height: 900

    TestCase {
        id: testCase
        name: "FocusDashboard"
        when: windowShown

        Component {
            id: dashboardComponent
            FocusDashboard { width: 1120 }
        }

        // The dashboard in a scrolling area shorter than it, as the window shows it.
        Component {
            id: scrolledComponent
            Flickable {
                id: area
                required property GuardController controller
                width: 1120
                height: 300
                contentHeight: scrolled.height
                FocusDashboard { id: scrolled; width: 1120; controller: area.controller }
            }
        }

        // The dashboard on the window's backdrop, for a picture as the user sees it.
        Component {
            id: backdropComponent
            Rectangle {
                id: backdrop
                required property GuardController controller
                width: 1160
                height: 420
                color: Theme.bgMiddle
                FocusDashboard { x: 20; y: 20; width: 1120; controller: backdrop.controller }
            }
        }

        function makeDashboard(controller) {
            const view = createTemporaryObject(dashboardComponent, stage, { controller: controller })
            verify(view !== null)
            return view
        }

        function addCard(controller, topic, prompt) {
            controller.cards.newCardTopicText = topic
            controller.cards.newCardPromptText = prompt
            controller.cards.newCardAnswerText = "answer"
            controller.cards.addStudyCard()
        }

        function requireProofs(controller, count) {
            controller.settings.requiredProofsText = String(count)
            controller.settings.saveSettings()
            compare(controller.cards.requiredProofsToUnlock, count)
        }

        function startAttempts(controller) {
            return controller.events.lines.filter(line => line.indexOf("Study start blocked") >= 0).length
        }

        function trigger(view, via) {
            if (via === "button")
                mouseClick(findChild(view, "startStudyButton"))
            else
                keySequence("Ctrl+S")
        }

        function test_startStudy_data() {
            return [{ tag: "button", via: "button" }, { tag: "shortcut", via: "shortcut" }]
        }

        // Neither the button nor Ctrl+S reaches the controller while a start is impossible: the controller
        // would log a refused start if it were asked.
        function test_startStudy(data) {
            const c = Harness.newController()
            const view = makeDashboard(c)
            const start = findChild(view, "startStudyButton")
            compare(start.text, "Start Study")

            requireProofs(c, 3)
            compare(start.enabled, false)
            trigger(view, data.via)
            compare(c.session.mode, SessionState.Mode.ready)
            compare(startAttempts(c), 0)

            requireProofs(c, 0)
            verify(start.enabled)
            trigger(view, data.via)
            compare(c.session.mode, SessionState.Mode.studying)

            // During the session a second start does nothing either.
            compare(start.enabled, false)
            trigger(view, data.via)
            compare(startAttempts(c), 0)
            compare(c.session.mode, SessionState.Mode.studying)
        }

        function test_manualBreakAsksForFifteenMinutes() {
            const c = Harness.newController()
            const view = makeDashboard(c)
            c.session.startStudy()
            compare(c.session.mode, SessionState.Mode.studying)
            const button = findChild(view, "manualBreakButton")
            verify(button.enabled)
            compare(button.text, "Manual 15m Break")
            mouseClick(button)
            compare(c.session.mode, SessionState.Mode.breakTime)
            compare(c.session.breakRemaining, 900)
            compare(findChild(view, "timerText").text, c.session.primaryTimerText)
        }

        function test_readinessWarning_data() {
            return [
                { tag: "3 required, 2 matching", required: 3, topic: "bio", red: true, topicCards: "2" },
                { tag: "3 required, all topics match 3", required: 3, topic: "", red: false, topicCards: "3" },
                { tag: "3 required, no card of the topic", required: 3, topic: "chem", red: true, topicCards: "0" },
                { tag: "proofs off, no card of the topic", required: 0, topic: "chem", red: false, topicCards: "0" },
            ]
        }

        // The topic is typed into the dashboard's field, so the field, the tile and the readiness colour
        // all follow one edit.
        function test_readinessWarning(data) {
            const c = Harness.newController()
            addCard(c, "bio", "Cell?")
            addCard(c, "bio", "Gene?")
            addCard(c, "math", "Pi?")
            requireProofs(c, data.required)
            const view = makeDashboard(c)

            const field = findChild(view, "topicField")
            compare(field.placeholderText, "All topics")
            field.forceActiveFocus()
            for (const ch of data.topic)
                keyClick(ch)
            compare(c.session.currentStudyTopicText, data.topic)

            const readiness = findChild(view, "readinessText")
            compare(readiness.text, c.session.startReadinessText)
            compare(String(readiness.color), String(data.red ? Theme.systemRed : Theme.textSecondary))
            compare(findChild(findChild(view, "metricTopicCards"), "metricValue").text, data.topicCards)
        }

        function test_statusStripFollowsTheController() {
            const c = Harness.newController()
            const view = makeDashboard(c)
            const idle = findChild(findChild(view, "chipIdle"), "chipValue")
            Harness.setIdle(c, 0)
            Harness.tick(c, 1)
            compare(idle.text, "0s")
            Harness.setIdle(c, 42)
            Harness.tick(c, 1)
            compare(idle.text, "42s")

            Harness.setFrontmost(c, "Notes")
            Harness.tick(c, 1)
            compare(findChild(findChild(view, "chipActiveApp"), "chipValue").text, "Notes")
            compare(findChild(findChild(view, "chipBlockedApps"), "chipValue").text, c.session.blockedAppSummaryText)
            compare(findChild(findChild(view, "chipIdle"), "chipTitle").text, "Idle")
        }

        // The ordinary one-second step shows the next value at once, so a running session redraws
        // once a second; a jump of the clock (a break begins) turns the timer over.
        function test_timerTurnsOverOnlyOnJumps() {
            const c = Harness.newController()
            const view = makeDashboard(c)
            const timer = findChild(view, "timerText")
            const turnOver = findChild(view, "timerTurnOver")
            verify(turnOver !== null)
            Harness.setFrontmost(c, "Anki")
            Harness.setIdle(c, 0)
            c.session.startStudy()
            for (let i = 0; i < 2; ++i) {
                const before = timer.text
                Harness.tick(c, 1)
                verify(timer.text !== before, before + " stays, mode " + c.session.mode + ", " + c.session.focusSubtitle)
                compare(timer.text, c.session.primaryTimerText)
                verify(!turnOver.running, "turned over at " + timer.text)
                compare(timer.opacity, 1)
            }
            c.session.unlockManualBreak(15)
            compare(timer.text, "15:00")
            verify(turnOver.running)
            tryCompare(turnOver, "running", false)
            compare(timer.opacity, 1)
        }

        // The idle time changes every second: the chip follows it only while it can be seen, and
        // shows the current value as soon as it is scrolled or switched back into sight.
        function test_idleChipFollowsOnlyInSight() {
            const c = Harness.newController()
            const area = createTemporaryObject(scrolledComponent, stage, { controller: c })
            const chip = findChild(area, "chipIdle")
            const idle = findChild(chip, "chipValue")
            Harness.setIdle(c, 5)
            Harness.tick(c, 1)
            waitForRendering(area)
            verify(chip.mapToItem(area, 0, 0).y > area.height, "the status strip starts out of sight")
            const held = idle.text
            Harness.setIdle(c, 42)
            Harness.tick(c, 1)
            compare(idle.text, held)

            area.contentY = chip.mapToItem(area.contentItem, 0, 0).y - 20
            compare(idle.text, "42s")
            Harness.setIdle(c, 43)
            Harness.tick(c, 1)
            compare(idle.text, "43s")

            area.visible = false
            Harness.setIdle(c, 50)
            Harness.tick(c, 1)
            compare(idle.text, "43s")
            area.visible = true
            compare(idle.text, "50s")

            // The other chips follow their values wherever they are.
            area.contentY = 0
            Harness.setFrontmost(c, "Notes")
            Harness.tick(c, 1)
            compare(findChild(findChild(area, "chipActiveApp"), "chipValue").text, "Notes")
        }

        function test_unknownFrontSaysWhy_data() {
            return [
                { tag: "en", language: AppLanguage.Value.english,
                  reason: "Paused: the program in front cannot be seen yet, because Studymoat's GNOME Shell extension is not active. Log out and back in once to activate it." },
                { tag: "ru", language: AppLanguage.Value.russian,
                  reason: "Пауза: программу на переднем плане пока не видно, потому что расширение Studymoat для GNOME Shell не активно. Один раз выйди из сеанса и войди снова, чтобы его включить." },
            ]
        }

        // While GNOME Shell has not loaded Studymoat's extension, the session says why it is paused
        // where the timer is, not only in Settings.
        function test_unknownFrontSaysWhy(data) {
            const c = Harness.newController()
            c.settings.setLanguage(data.language)
            const view = createTemporaryObject(backdropComponent, stage, { controller: c })
            verify(view !== null)
            Harness.setFrontUnknownForTheExtension(c)
            Harness.setIdle(c, 0)
            c.session.startStudy()
            Harness.tick(c, 1)
            const subtitle = findChild(view, "focusSubtitle")
            compare(subtitle.text, data.reason)
            verify(subtitle.lineCount <= 3, subtitle.lineCount)
            const folder = Harness.screenshotFolder()
            if (folder !== "") {
                waitForRendering(view)
                grabImage(view).save(folder + "/focus-extension-not-active-" + data.tag + ".png")
            }
        }

        function test_languageSwitchRelabels() {
            const c = Harness.newController()
            const view = makeDashboard(c)
            c.settings.setLanguage(AppLanguage.Value.russian)
            compare(findChild(view, "startStudyButton").text, "Начать учёбу")
            compare(findChild(view, "manualBreakButton").text, "Перерыв 15 мин")
            compare(findChild(findChild(view, "metricToday"), "metricTitle").text, "Сегодня")
            compare(findChild(findChild(view, "chipIdle"), "chipTitle").text, "Простой")
            compare(findChild(view, "proofPolicyText").text, c.cards.proofPolicyText)
        }

        // While the window makes its first picture the blocks below the first screen wait; once they
        // are built the dashboard is laid out exactly as one built whole, and they follow the controller.
        function test_lowerBlocksWaitForTheFirstFrame() {
            const c = Harness.newController()
            const whole = makeDashboard(c)
            const waiting = createTemporaryObject(dashboardComponent, stage, { controller: c, firstFramePending: true })
            verify(waiting !== null)
            verify(findChild(waiting, "timerText") !== null)
            verify(findChild(waiting, "metricTopicCards") !== null)
            compare(findChild(waiting, "chipIdle"), null)
            compare(findChild(waiting, "pickCardButton"), null)
            verify(waiting.implicitHeight < whole.implicitHeight)

            waiting.firstFramePending = false
            const chip = findChild(waiting, "chipIdle")
            verify(chip !== null)
            verify(findChild(waiting, "pickCardButton") !== null)
            // Both settle over a few layout passes (the grids choose their columns after one).
            tryVerify(() => waiting.implicitHeight === whole.implicitHeight, 5000,
                      "heights " + waiting.implicitHeight + " and " + whole.implicitHeight)
            const wholeChip = findChild(whole, "chipIdle")
            const offset = (item, root) => { const p = item.mapToItem(root, 0, 0); return p.x + "," + p.y }
            tryVerify(() => offset(chip, waiting) === offset(wholeChip, whole),
                      5000, "the status strip is at " + offset(chip, waiting) + ", not " + offset(wholeChip, whole))
            compare(chip.width, wholeChip.width)

            Harness.setFrontmost(c, "Notes")
            Harness.tick(c, 1)
            compare(findChild(findChild(waiting, "chipActiveApp"), "chipValue").text, "Notes")
        }

        // The running browsers show with whether their tabs can be read.
        function test_browserConnections() {
            const c = Harness.newController()
            const view = makeDashboard(c)
            const line = findChild(view, "browserConnectionsValue")
            compare(line.text, "No browser is running.")
            Harness.addRunning(c, "Safari")
            Harness.tick(c)
            compare(line.text, "Connected browsers: Safari.")
            compare(findChild(view, "browserConnectionsTitle").text, "Browsers")
        }

        // A commitment is made with the length chosen in steps; while it runs the panel says until
        // when, and the manual break is refused with a visible reason.
        function test_commitment() {
            const c = Harness.newController()
            const view = makeDashboard(c)
            const commit = findChild(view, "commitButton")
            compare(commit.text, "Commit for 1 h")
            mouseClick(findChild(view, "commitmentLonger"))
            compare(commit.text, "Commit for 1 h 30 min")
            for (let i = 0; i < 20; ++i)
                mouseClick(findChild(view, "commitmentShorter"))
            compare(commit.text, "Commit for 15 min")
            verify(!findChild(view, "commitmentShorter").enabled)
            compare(findChild(view, "commitmentLength").Accessible.name, "Length: 15 min")
            mouseClick(findChild(view, "commitmentLonger"))
            mouseClick(commit)
            verify(c.commitment.active)
            compare(c.session.mode, SessionState.Mode.studying)
            const status = findChild(view, "commitmentStatus")
            verify(status.visible)
            compare(status.text, c.commitment.statusText)
            verify(!commit.visible)
            verify(!findChild(view, "commitmentRefusal").visible)

            mouseClick(findChild(view, "manualBreakButton"))
            compare(c.session.mode, SessionState.Mode.studying)
            const refusal = findChild(view, "commitmentRefusal")
            verify(refusal.visible)
            verify(refusal.text.indexOf("Not until") === 0, refusal.text)
            compare(refusal.Accessible.role, Accessible.AlertMessage)
            const folder = Harness.screenshotFolder()
            if (folder !== "") {
                waitForRendering(view)
                grabImage(view).save(folder + "/focus-commitment.png")
            }
        }
    }
}
