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
            compare(Harness.newAccount(controller).accessMode, AccountFlows.AccessMode.guest)
            compare(child("workingLayout").visible, true)
            compare(child("accessGateLoader").item, null)
            verify(child("workspaceLoader").item, "no workspace once a mode is chosen")
            compare(child("accountLine").text, "Guest")

            // Signing out returns to the sign-in screen at once.
            mouseClick(child("signOutButton"))
            compare(Harness.newAccount(controller).accessMode, AccountFlows.AccessMode.none)
            compare(child("workingLayout").visible, false)
            compare(child("workspaceLoader").item, null)
        }

        // Signing out of an account asks first whether this computer keeps its copy of the records.
        function test_signingOutOfAnAccountAsks_data() {
            return [{ tag: "keep", button: "signOutKeepButton" }, { tag: "remove", button: "signOutRemoveButton" }]
        }
        function test_signingOutOfAnAccountAsks(data) {
            const account = Harness.newAccount(controller)
            Harness.setAccessMode(controller, AccountFlows.AccessMode.account)
            waitForRendering(view)
            compare(child("signOutQuestion").visible, false)
            mouseClick(child("signOutButton"))
            compare(account.accessMode, AccountFlows.AccessMode.account)
            compare(child("signOutQuestion").visible, true)
            mouseClick(child(data.button))
            compare(account.accessMode, AccountFlows.AccessMode.none)
            compare(child("workingLayout").visible, false)
        }

        // The workspaces are opened from their files with their properties: a section chosen behind the
        // sign-in screen, or left open at sign-out, comes back whole after the next sign-in.
        function test_workspacesOpenWithTheirPropertiesAfterEachSignIn() {
            view.selectedSection = "rules"
            continueAsGuest()
            compare(child("studyMinutesField").text, controller.settings.studyMinutesText)
            const workspace = child("workspaceLoader").item
            compare(workspace.saveReport, child("commandSaveFeedback").report)

            mouseClick(child("signOutButton"))
            compare(child("workspaceLoader").item, null)
            verify(child("accessGateLoader").item.controller === controller)
            continueAsGuest()
            verify(child("workspaceLoader").item !== workspace)
            compare(child("studyMinutesField").text, controller.settings.studyMinutesText)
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
            const eventsBefore = controller.events.lines.length
            keyClick(Qt.Key_S, Qt.ControlModifier | Qt.ShiftModifier)
            compare(controller.events.lines.length, eventsBefore)

            mouseClick(child("section_rules"))
            keyClick(Qt.Key_S, Qt.ControlModifier | Qt.ShiftModifier)
            verify(controller.events.lines.length > eventsBefore)
            verify(controller.events.lines[0].indexOf("Settings saved.") >= 0, controller.events.lines[0])

            // Manual Lock works from every section.
            mouseClick(child("section_progress"))
            keyClick(Qt.Key_L, Qt.ControlModifier)
            compare(controller.session.mode, SessionState.Mode.locked)
        }

        function test_commandBarButtons() {
            continueAsGuest()
            mouseClick(child("commandManualLock"))
            compare(controller.session.mode, SessionState.Mode.locked)
            compare(child("modePillText").text, "Locked")
            mouseClick(child("commandStopGuard"))
            compare(controller.session.mode, SessionState.Mode.ready)
        }

        function test_languageSwitchRelabelsEverything() {
            continueAsGuest()
            mouseClick(child("language_" + AppLanguage.Value.russian))
            compare(controller.settings.language, AppLanguage.Value.russian)
            compare(child("sectionTitle").text, Texts.focus_title)
            compare(child("modePillText").text, Texts.ready)
            compare(child("commandManualLock").text, Texts.manual_lock)
            verify(child("sectionTitle").text !== "Focus")
        }

        // The texts that count the seconds are drawn on the live layer above the window's kept
        // picture; they stay exactly over their places through scrolling, resizing and the narrow
        // layout, are cut off where their scrolling area ends, and go with their workspace.
        function test_livePartsFollowTheirPlaces() {
            continueAsGuest()
            const layer = child("liveLayer")
            const here = item => item.mapToItem(view, 0, 0)
            const place = item => item.parent.standsFor.mapToItem(view, 0, 0)
            const followed = name => {
                const item = child(name)
                verify(item.parent.standsFor, name + " is not in a live part")
                const a = here(item), b = place(item)
                fuzzyCompare(a.x, b.x, 0.01)
                fuzzyCompare(a.y, b.y, 0.01)
                return item
            }
            for (const name of ["timerText", "sidebarTimer", "sessionProgressBar"])
                verify(layer.children.length > 0 && followed(name).parent.parent.parent === layer, name + " is not on the live layer")

            const main = child("mainArea").contentItem
            const top = here(child("timerText")).y
            main.contentY = 140
            fuzzyCompare(followed("timerText") && here(child("timerText")).y, top - 140, 0.01)
            // Cut off where the main area ends.
            const clipper = child("timerText").parent.parent
            verify(clipper.clip)
            const area = child("mainArea").contentItem.mapToItem(view, 0, 0, main.width, main.height)
            const cut = clipper.mapToItem(view, 0, 0, clipper.width, clipper.height)
            compare([cut.x, cut.y, cut.width, cut.height], [area.x, area.y, area.width, area.height])

            view.width = 1000
            waitForRendering(view)
            followed("timerText")
            followed("sessionProgressBar")
            followed("sidebarTimer")

            // Narrow: the sidebar's cards sit above the workspace, in the main area.
            view.width = 600
            waitForRendering(view)
            main.contentY = 0
            followed("sidebarTimer")
            followed("timerText")

            // Another workspace: the clock goes with the focus page.
            view.selectedSection = "rules"
            waitForRendering(view)
            tryVerify(() => findChild(view, "timerText") === null)
            followed("sidebarTimer")
        }
    }
}
