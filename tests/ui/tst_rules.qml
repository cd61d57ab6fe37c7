import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

Item {
    id: root
    width: 1000
    height: 1000

    Component { id: rulesComponent; RulesWorkspace {} }

    TestCase {
        name: "RulesWorkspace"
        when: windowShown

        property var controller
        property var view

        function init() {
            controller = Harness.newController()
            view = createTemporaryObject(rulesComponent, root, { controller: controller })
            verify(view)
            waitForRendering(view)
        }

        function child(name) {
            const item = findChild(view, name)
            verify(item, name)
            return item
        }

        // Buttons move when the editors above them grow: aim only after the layouts settled.
        function press(name) {
            waitForRendering(view)
            mouseClick(child(name))
        }

        function typeAtEnd(field, text) {
            mouseClick(field)
            field.cursorPosition = field.length
            for (const ch of text) {
                if (ch === "\n")
                    keyClick(Qt.Key_Return)
                else
                    keyClick(ch)
            }
        }

        readonly property var editors: ({
            blockedAppsEditor: "blockedAppsText",
            blockedDomainsEditor: "blockedDomainsText",
            allowedAppsEditor: "allowedStudyAppsText",
            allowedDomainsEditor: "allowedStudyDomainsText"
        })

        function test_aSaveFailureFollowsTheLanguage() {
            Harness.blockStorage(controller)
            press("saveSettingsButton")
            const text = child("saveFeedbackText")
            verify(text.text.startsWith("Settings were not saved: "), text.text)
            const error = text.text.slice("Settings were not saved: ".length)
            verify(error.length > 0)
            controller.settings.setLanguage(AppLanguage.Value.russian)
            compare(text.text, "Настройки не сохранены: " + error)
        }

        // The card order is a draft like the others: chosen by click or arrow key, kept on Save.
        function test_cardOrderIsSavedWithTheRest() {
            const spaced = child("cardOrderSwitch_spacedRepetition")
            compare(controller.settings.cardOrderChoice, "spacedRepetition")
            mouseClick(child("cardOrderSwitch_fewestCorrectFirst"))
            compare(controller.settings.cardOrderChoice, "fewestCorrectFirst")
            mouseClick(spaced)
            keyClick(Qt.Key_Right)
            compare(controller.settings.cardOrderChoice, "fewestCorrectFirst")
            press("saveSettingsButton")
            compare(child("saveFeedbackText").text, "Settings saved.")
            compare(controller.settings.cardOrderChoice, "fewestCorrectFirst")
            compare(child("cardOrderTitle").text, "Card order")
            controller.settings.setLanguage(AppLanguage.Value.russian)
            compare(child("cardOrderSwitch_spacedRepetition").text, "Интервальное повторение")
        }

        function test_desktopNoticeFollowsTheDesktopAndTheLanguage() {
            const notice = child("desktopNotice")
            verify(!notice.visible)
            Harness.setFrontmostNotice(controller, "The extension is off.", "Расширение выключено.")
            Harness.tick(controller)
            verify(notice.visible)
            compare(notice.text, "The extension is off.")
            controller.settings.setLanguage(AppLanguage.Value.russian)
            compare(notice.text, "Расширение выключено.")
            Harness.setFrontmostNotice(controller, "", "")
            Harness.tick(controller)
            verify(!notice.visible)
        }

        function test_simpleModeHidesTheListsAndTheIdleField() {
            compare(controller.settings.proModeEnabled, false)
            compare(child("studyMinutesFieldInput").text, controller.settings.studyMinutesText)
            compare(child("breakMinutesFieldInput").text, controller.settings.breakMinutesText)
            compare(child("requiredProofsFieldInput").text, controller.settings.requiredProofsText)
            compare(child("proModeLabel").text, "Simple mode uses the built-in entertainment blocklist and common study apps. "
                    + "Turn on Pro mode only when you want to customize the lists yourself.")
            compare(child("idleSecondsField").visible, false)
            compare(child("advancedPanel").visible, false)
            for (const name of ["resetDefaultsButton", "mergeBlocklistsButton", "saveSettingsButton"])
                verify(child(name).visible, name)
        }

        function test_proModeShowsTheListsOnePerLine() {
            mouseClick(child("proModeSwitch"))
            compare(controller.settings.proModeEnabled, true)
            compare(child("proModeLabel").text, "Advanced Rules")
            verify(child("idleSecondsField").visible)
            compare(child("idleSecondsFieldInput").text, controller.settings.maxIdleSecondsText)
            verify(child("advancedPanel").visible)
            for (const name in editors)
                compare(child(name + "Text").text, controller.settings[editors[name]], name)
            const apps = child("blockedAppsEditorText").text.split("\n")
            verify(apps.length > 1, "one app per line")
            verify(apps.indexOf("Steam") >= 0, "the built-in list is shown")

            mouseClick(child("proModeSwitch"))
            compare(controller.settings.proModeEnabled, false)
            compare(child("advancedPanel").visible, false)
            compare(child("idleSecondsField").visible, false)
        }

        function test_draftsLiveInTheController() {
            controller.settings.setProModeEnabled(true)
            waitForRendering(view)
            const study = child("studyMinutesFieldInput")
            mouseClick(study)
            study.selectAll()
            for (const ch of "40")
                keyClick(ch)
            compare(controller.settings.studyMinutesText, "40")
            const before = controller.settings.blockedAppsText
            typeAtEnd(child("blockedAppsEditorText"), "\nMyGame")
            compare(controller.settings.blockedAppsText, before + "\nMyGame")

            // A new view (another visit of the section) shows the drafts, not the saved values.
            view.destroy()
            view = createTemporaryObject(rulesComponent, root, { controller: controller })
            compare(child("studyMinutesFieldInput").text, "40")
            compare(child("blockedAppsEditorText").text, before + "\nMyGame")
        }

        function test_buttonsCallThrough() {
            controller.settings.setProModeEnabled(true)
            waitForRendering(view)
            controller.settings.studyMinutesText = "40"
            controller.settings.blockedAppsText = "MyGame"
            compare(child("studyMinutesFieldInput").text, "40")
            compare(child("blockedAppsEditorText").text, "MyGame")

            press("saveSettingsButton")
            compare(controller.session.primaryTimerText, "40:00")
            verify(controller.events.lines[0].indexOf("Settings saved.") >= 0, controller.events.lines[0])

            press("mergeBlocklistsButton")
            const merged = child("blockedAppsEditorText").text.split("\n")
            compare(merged[0], "MyGame")
            verify(merged.indexOf("Steam") >= 0, "the built-in list is merged in")
            compare(child("studyMinutesFieldInput").text, "40")

            press("resetDefaultsButton")
            compare(child("studyMinutesFieldInput").text, "25")
            compare(controller.session.primaryTimerText, "25:00")
            verify(child("blockedAppsEditorText").text.split("\n").indexOf("MyGame") < 0, "the defaults replace the list")
        }

        function test_languageRelabelsWithoutTouchingDrafts() {
            controller.settings.studyMinutesText = "33"
            controller.settings.setLanguage(AppLanguage.Value.russian)
            compare(child("studyMinutesFieldTitle").text, "Минут учёбы")
            compare(child("studyMinutesFieldInput").placeholderText, "Минут учёбы")
            compare(child("saveSettingsButton").text, "Сохранить")
            compare(child("studyMinutesFieldInput").text, "33")
        }

        function test_browserConnections() {
            Harness.addRunning(controller, "Google Chrome")
            Harness.tick(controller)
            compare(child("browserConnectionsValue").text, "Connected browsers: Google Chrome.")
        }
    }
}
