import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

Item {
    id: stage
    width: 1000
    height: 800

    Component { id: panelComponent; ActivityHistoryPanel { width: 900 } }
    Component { id: noticeComponent; NoticeBar { width: 700 } }
    Component { id: windowComponent; ContentView { width: 1240; height: 800 } }
    Component { id: workspaceComponent; ActivityWorkspace { width: 900 } }

    TestCase {
        name: "ActivityHistoryAndNotices"
        when: windowShown

        function lines(view) {
            const repeater = findChild(view, "historyRepeater")
            const all = []
            for (let i = 0; i < repeater.count; ++i)
                all.push(findChild(repeater.itemAt(i), "historyLine").text.replace(/^\S+ /, ""))
            return all
        }

        function test_aSessionsMinutesAreOneLine() {
            const c = Harness.newController()
            const view = createTemporaryObject(panelComponent, stage, { controller: c })
            verify(findChild(view, "historyEmptyState").visible)
            Harness.setFrontmost(c, "Anki")
            c.session.startStudy()
            Harness.tick(c, 179)
            c.session.stopGuard()
            compare(findChild(view, "historyEmptyState").visible, false)
            compare(lines(view), ["Guard stopped. Blocking is off.", "+1 XP. Focused for one minute. ×3", "Study session started."])
            const repeater = findChild(view, "historyRepeater")
            compare(findChild(repeater.itemAt(0), "historyDay").visible, true)
            compare(findChild(repeater.itemAt(1), "historyDay").visible, false)
            compare(findChild(view, "showOlderHistory").visible, false)
        }

        function test_aFailedSaveIsNoticedUntilDismissed() {
            const c = Harness.newController()
            const bar = createTemporaryObject(noticeComponent, stage, { controller: c })
            compare(bar.visible, false)
            Harness.blockStorage(c)
            c.plan.newStudyTaskText = "Read chapter 3"
            c.plan.addStudyTask()
            c.plan.newStudyTaskText = "Read chapter 4"
            c.plan.addStudyTask()
            compare(bar.visible, true)
            const notice = findChild(bar, "notice_0")
            verify(notice)
            verify(findChild(notice, "noticeText").text.startsWith("Could not save study-tasks.json: "),
                   findChild(notice, "noticeText").text)
            // The line that logs the failure cannot reach the history either; each file is one notice.
            const history = findChild(bar, "notice_1")
            verify(findChild(history, "noticeText").text.startsWith("Could not save activity-history.log: "),
                   findChild(history, "noticeText").text)
            compare(findChild(bar, "notice_2"), null)
            c.settings.setLanguage(AppLanguage.Value.russian)
            verify(findChild(notice, "noticeText").text.startsWith("Не удалось сохранить study-tasks.json: "))
            compare(findChild(notice, "dismissNotice").text, "Скрыть")
            mouseClick(findChild(history, "dismissNotice"))
            mouseClick(findChild(notice, "dismissNotice"))
            compare(bar.visible, false)
            compare(c.notices.count, 0)
        }

        // In the window the notices sit above the workspace, which moves down to make room; the
        // sidebar beside them keeps its place.
        function test_theWindowMakesRoomForNotices() {
            const c = Harness.newController()
            const view = createTemporaryObject(windowComponent, stage, { controller: c, account: Harness.newAccount(c) })
            Harness.setAccessMode(c, 1)
            const bar = findChild(view, "noticeBar")
            const area = findChild(view, "mainArea")
            const sidebar = findChild(view, "sidebarArea")
            const top = () => area.mapToItem(view, 0, 0).y
            compare(bar.visible, false)
            compare(top(), 0)
            Harness.blockStorage(c)
            c.plan.newStudyTaskText = "Read chapter 3"
            c.plan.addStudyTask()
            compare(bar.visible, true)
            waitForRendering(view)
            verify(top() >= bar.y + bar.height, top() + " " + bar.height)
            verify(bar.x >= area.mapToItem(view, 0, 0).x, "the notices reach over the sidebar: " + bar.x)
            compare(sidebar.mapToItem(view, 0, 0).y, 0)
            compare(sidebar.height, view.height)
            mouseClick(findChild(findChild(bar, "notice_1"), "dismissNotice"))
            mouseClick(findChild(findChild(bar, "notice_0"), "dismissNotice"))
            waitForRendering(view)
            compare(top(), 0)
        }

        // After a restart nothing has happened yet in this run: the history below says what came
        // before, with no "No events yet" over it, and its days are headed in the app's language.
        function test_anEarlierHistoryStandsAlone() {
            const c = Harness.newControllerWithHistory(["Study session started.", "Guard stopped. Blocking is off."], "2026-03-10")
            c.settings.setLanguage(AppLanguage.Value.russian)
            const view = createTemporaryObject(workspaceComponent, stage, { controller: c })
            waitForRendering(view)
            compare(findChild(view, "recentEventsPanel").visible, false)
            compare(findChild(view, "historyEmptyState").visible, false)
            const repeater = findChild(view, "historyRepeater")
            compare(repeater.count, 2)
            compare(findChild(repeater.itemAt(0), "historyDay").text, "вторник, 10 марта 2026")
            c.settings.setLanguage(AppLanguage.Value.english)
            compare(findChild(repeater.itemAt(0), "historyDay").text, "Tuesday, March 10, 2026")

            c.session.startStudy()
            compare(findChild(view, "recentEventsPanel").visible, true)
            compare(findChild(view, "eventsEmptyState").visible, false)
        }
    }
}
