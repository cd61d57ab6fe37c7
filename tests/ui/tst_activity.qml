import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

Item {
    id: root
    width: 1000
    height: 800

    Component { id: activityComponent; ActivityWorkspace {} }

    TestCase {
        name: "ActivityWorkspace"
        when: windowShown

        property var controller
        property var view

        function init() {
            controller = Harness.newController()
            view = createTemporaryObject(activityComponent, root, { controller: controller })
            verify(view)
            waitForRendering(view)
        }

        function child(name) {
            const item = findChild(view, name)
            verify(item, name)
            return item
        }

        function value(line) { return child(line + "Value").text }

        function test_emptyLogThenAStartedSession() {
            const empty = child("eventsEmptyState")
            verify(empty.visible)
            compare(empty.title, "No events yet")
            compare(empty.message, "App actions will appear here.")
            compare(value("modeLine"), "Ready")

            controller.session.startStudy()
            compare(empty.visible, false)
            const events = child("eventRepeater")
            compare(events.count, controller.events.lines.length)
            compare(events.itemAt(0).text, controller.events.lines[0])
            verify(events.itemAt(0).text.indexOf("Study session started.") >= 0, events.itemAt(0).text)
            compare(value("modeLine"), "Studying")
            compare(value("readinessLine"), "Study session is already running.")
        }

        function test_idleLineFollowsTheTick() {
            Harness.setIdle(controller, 42)
            Harness.tick(controller)
            compare(value("idleLine"), "42s")
            Harness.setIdle(controller, 0)
            Harness.tick(controller)
            compare(value("idleLine"), "0s")
        }

        function test_blockedAppsLine() {
            compare(value("blockedAppsLine"), "Blocking off")
            controller.session.lockNow()
            Harness.addRunning(controller, "Steam")
            Harness.tick(controller)
            verify(value("blockedAppsLine") !== "Blocking off", value("blockedAppsLine"))
            compare(value("blockedAppsLine"), controller.session.blockedAppSummaryText)

            controller.session.unlockManualBreak(15)
            compare(value("modeLine"), "Break")
            compare(value("blockedAppsLine"), "Blocking off")
        }

        function test_languageRelabelsTitlesAndEmptyState() {
            controller.settings.setLanguage(AppLanguage.Value.russian)
            compare(child("modeLineTitle").text, "Режим")
            compare(child("idleLineTitle").text, "Простой")
            compare(child("eventsEmptyState").title, "Событий пока нет")
        }
    }
}
