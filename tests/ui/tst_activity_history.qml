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

        // In the window the notices sit above the sections, which move down to make room.
        function test_theWindowMakesRoomForNotices() {
            const c = Harness.newController()
            const view = createTemporaryObject(windowComponent, stage, { controller: c, account: Harness.newAccount(c) })
            Harness.setAccessMode(c, 1)
            const bar = findChild(view, "noticeBar")
            const layout = findChild(view, "workingLayout")
            compare(bar.visible, false)
            compare(layout.y, 0)
            Harness.blockStorage(c)
            c.plan.newStudyTaskText = "Read chapter 3"
            c.plan.addStudyTask()
            compare(bar.visible, true)
            verify(layout.y >= bar.y + bar.height, layout.y + " " + bar.height)
            mouseClick(findChild(findChild(bar, "notice_1"), "dismissNotice"))
            mouseClick(findChild(findChild(bar, "notice_0"), "dismissNotice"))
            compare(layout.y, 0)
        }
    }
}
