import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

Item {
    id: root
    width: 1240
    height: 820

    TestCase {
        id: testCase
        name: "ContentView"
        when: windowShown

        Component {
            id: viewComponent
            ContentView {}
        }

        property var controller
        property var view

        function init() {
            controller = Harness.newController()
            view = createTemporaryObject(viewComponent, root,
                                         { controller: controller, account: Harness.newAccount(controller) })
            verify(view)
        }

        // A user clicks what has been drawn: the layouts place the working view on its first frame.
        function continueAsGuest() {
            Harness.newAccount(controller).continueAsGuest()
            waitForRendering(view)
        }

        function child(name) {
            const item = findChild(view, name)
            verify(item, "no item named " + name)
            return item
        }

        function test_accessGateUntilAModeIsChosen() {
            compare(child("workingLayout").visible, false)
            verify(child("accessGateLoader").item)
            // Nothing of a workspace is built behind the sign-in screen.
            compare(child("workspaceLoader").item, null)
            view.selectedSection = "rules"
            compare(child("workingLayout").visible, false)

            continueAsGuest()
            compare(controller.accessMode, GuardController.AccessMode.guest)
            compare(child("workingLayout").visible, true)
            compare(child("accessGateLoader").item, null)
            verify(child("workspaceLoader").item, "no workspace once a mode is chosen")
            compare(child("accountLine").text, "Guest")

            // Signing out returns to the sign-in screen at once.
            mouseClick(child("signOutButton"))
            compare(controller.accessMode, GuardController.AccessMode.none)
            compare(child("workingLayout").visible, false)
            compare(child("workspaceLoader").item, null)
        }

        // The workspaces are opened from their files with their properties: a section chosen behind the
        // sign-in screen, or left open at sign-out, comes back whole after the next sign-in.
        function test_workspacesOpenWithTheirPropertiesAfterEachSignIn() {
            view.selectedSection = "rules"
            continueAsGuest()
            compare(child("studyMinutesField").text, controller.studyMinutesText)
            const workspace = child("workspaceLoader").item
            compare(workspace.saveReport, child("commandSaveFeedback").report)

            mouseClick(child("signOutButton"))
            compare(child("workspaceLoader").item, null)
            verify(child("accessGateLoader").item.controller === controller)
            continueAsGuest()
            verify(child("workspaceLoader").item !== workspace)
            compare(child("studyMinutesField").text, controller.studyMinutesText)
            compare(child("workspaceLoader").item.saveReport, child("commandSaveFeedback").report)

            mouseClick(child("section_coach"))
            verify(child("workspaceLoader").item.account !== null)
            verify(child("coachTopicField"))
            mouseClick(child("section_focus"))
            verify(child("timerText"))
            compare(child("workspaceLoader").item.controller, controller)
        }

        function test_sectionsSwitchTheCommandBar() {
            continueAsGuest()
            compare(child("sectionTitle").text, "Focus")
            compare(child("commandSaveSettings").visible, false)

            mouseClick(child("section_rules"))
            compare(view.selectedSection, "rules")
            compare(child("sectionTitle").text, "Settings")
            compare(child("commandSaveSettings").visible, true)

            mouseClick(child("section_activity"))
            compare(child("sectionTitle").text, "Activity")
            compare(child("commandSaveSettings").visible, false)
        }

        function test_shortcuts() {
            continueAsGuest()
            view.forceActiveFocus()
            // Save Settings is bound to its shortcut only on the settings section.
            const eventsBefore = controller.recentEvents.length
            keyClick(Qt.Key_S, Qt.ControlModifier | Qt.ShiftModifier)
            compare(controller.recentEvents.length, eventsBefore)

            mouseClick(child("section_rules"))
            keyClick(Qt.Key_S, Qt.ControlModifier | Qt.ShiftModifier)
            verify(controller.recentEvents.length > eventsBefore)
            verify(controller.recentEvents[0].indexOf("Settings saved.") >= 0, controller.recentEvents[0])

            // Manual Lock works from every section.
            mouseClick(child("section_progress"))
            keyClick(Qt.Key_L, Qt.ControlModifier)
            compare(controller.mode, GuardController.Mode.locked)
        }

        function test_commandBarButtons() {
            continueAsGuest()
            mouseClick(child("commandManualLock"))
            compare(controller.mode, GuardController.Mode.locked)
            compare(child("modePillText").text, "Locked")
            mouseClick(child("commandStopGuard"))
            compare(controller.mode, GuardController.Mode.ready)
        }

        function test_languageSwitchRelabelsEverything() {
            continueAsGuest()
            mouseClick(child("language_" + AppLanguage.Value.russian))
            compare(controller.language, AppLanguage.Value.russian)
            compare(child("sectionTitle").text, L10n.t("focus_title", AppLanguage.Value.russian))
            compare(child("modePillText").text, L10n.t("ready", AppLanguage.Value.russian))
            compare(child("commandManualLock").text, L10n.t("manual_lock", AppLanguage.Value.russian))
            verify(child("sectionTitle").text !== "Focus")
        }
    }
}
