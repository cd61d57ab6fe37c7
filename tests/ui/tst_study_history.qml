import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

Item {
    id: stage
    width: 1000
    height: 700

    Component {
        id: chartComponent
        StudyHistoryChart { width: 900 }
    }

    TestCase {
        name: "StudyHistoryChart"
        when: windowShown

        function makeChart(controller) {
            const chart = createTemporaryObject(chartComponent, stage, { controller: controller })
            verify(chart !== null)
            waitForRendering(chart)
            return chart
        }

        function bar(chart, index) {
            const item = findChild(chart, "historyBar_" + index)
            verify(item, "bar " + index)
            return item
        }

        // Thirteen stored days and today's own two minutes: fourteen bars, oldest first, today in
        // green, heights in proportion, the exact numbers on each bar for a screen reader.
        function test_fourteenDaysFromStoredValues() {
            const c = Harness.newController()
            const minutes = [0, 10, 25, 0, 40, 65, 5, 0, 30, 15, 50, 20, 0] // 13 days ago ... yesterday
            for (let i = 0; i < minutes.length; ++i)
                Harness.storeStudyDay(c, 13 - i, minutes[i] * 60 + 30, i % 3)
            Harness.setFrontmost(c, "Anki")
            c.session.startStudy()
            Harness.tick(c, 119)
            c.session.stopGuard()

            const chart = makeChart(c)
            compare(findChild(chart, "historyBars").count, 14)
            compare(findChild(chart, "historyEmptyState").visible, false)
            compare(findChild(chart, "historyPlot").visible, true)
            const full = bar(chart, 5).barHeight
            verify(full > 100, full)
            for (let i = 0; i < 13; ++i) {
                compare(bar(chart, i).studyMinutes, minutes[i])
                compare(bar(chart, i).sessions, i % 3)
                compare(bar(chart, i).isToday, false)
                fuzzyCompare(bar(chart, i).barHeight, minutes[i] === 0 ? 0 : Math.max(3, full * minutes[i] / 65), 0.01)
            }
            const today = bar(chart, 13)
            compare(today.isToday, true)
            compare(today.studyMinutes, 2)
            compare(today.dayLabel, "14")
            compare(today.weekdayLabel, "Sat")
            compare(findChild(today, "barShape").fill, Theme.neonGreen)
            verify(findChild(bar(chart, 12), "barShape").fill !== Theme.neonGreen)
            compare(today.Accessible.name, "Today, Saturday, March 14: 2 min studied, 0 sessions")
            compare(bar(chart, 5).Accessible.name, "Friday, March 6: 65 min studied, 2 sessions")
            compare(findChild(chart, "historyScale").text, "65 min")
            compare(findChild(chart, "historySummary").text, "Last 14 days: 262 min studied, 12 sessions.")
            verify(findChild(chart, "sessionLine").visible)
        }

        function test_aNewUserSeesTheEmptyState() {
            const chart = makeChart(Harness.newController())
            const empty = findChild(chart, "historyEmptyState")
            verify(empty.visible)
            compare(empty.title, "No study time yet")
            compare(findChild(chart, "historyPlot").visible, false)
        }

        // The plot is one focus stop: the arrows pick a day and its numbers show in words.
        function test_keyboardReachesEveryDay() {
            const c = Harness.newController()
            Harness.storeStudyDay(c, 1, 1800, 2)
            const chart = makeChart(c)
            const plot = findChild(chart, "historyPlot")
            plot.forceActiveFocus(Qt.TabFocusReason)
            verify(plot.activeFocus)
            compare(chart.currentIndex, 13)
            const tip = findChild(chart, "historyReadout")
            verify(tip.visible)
            compare(tip.text, "Today, Saturday, March 14: 0 min studied, 0 sessions")
            keyClick(Qt.Key_Left)
            compare(chart.currentIndex, 12)
            compare(tip.text, "Friday, March 13: 30 min studied, 2 sessions")
            compare(plot.Accessible.description, tip.text)
            keyClick(Qt.Key_Home)
            compare(chart.currentIndex, 0)
            keyClick(Qt.Key_Left)
            compare(chart.currentIndex, 0)
            keyClick(Qt.Key_End)
            compare(chart.currentIndex, 13)
            keyClick(Qt.Key_Right)
            compare(chart.currentIndex, 13)
        }

        function test_thirtyDaysOnTheToggle() {
            const c = Harness.newController()
            Harness.storeStudyDay(c, 20, 600, 1)
            const chart = makeChart(c)
            compare(findChild(chart, "historyEmptyState").visible, true) // 20 days ago is outside two weeks
            mouseClick(findChild(chart, "historyRange_30"))
            compare(findChild(chart, "historyBars").count, 30)
            compare(findChild(chart, "historyEmptyState").visible, false)
            compare(bar(chart, 9).studyMinutes, 10)
            compare(chart.currentIndex, 29)
            compare(bar(chart, 29).isToday, true)
            compare(findChild(bar(chart, 28), "dayLabel").visible, false)
            compare(findChild(bar(chart, 24), "dayLabel").visible, true)
            mouseClick(findChild(chart, "historyRange_14"))
            compare(findChild(chart, "historyBars").count, 14)

            // By keyboard: the arrows move the choice and the focus with it.
            const fourteen = findChild(chart, "historyRange_14")
            const thirty = findChild(chart, "historyRange_30")
            fourteen.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Right)
            compare(findChild(chart, "historyBars").count, 30)
            verify(thirty.activeFocus)
            compare(thirty.Accessible.checked, true)
            compare(fourteen.Accessible.checked, false)
            keyClick(Qt.Key_Left)
            compare(findChild(chart, "historyBars").count, 14)
            verify(fourteen.activeFocus)
            thirty.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            compare(findChild(chart, "historyBars").count, 30)
        }

        function test_russian() {
            const c = Harness.newController()
            Harness.storeStudyDay(c, 2, 900, 1)
            c.settings.setLanguage(AppLanguage.Value.russian)
            const chart = makeChart(c)
            compare(findChild(chart, "panelTitle").text, "История учёбы")
            compare(findChild(chart, "historyRange_14").text, "14 дней")
            compare(findChild(chart, "historyRange_30").text, "30 дней")
            compare(findChild(chart, "historySummary").text, "За 14 дн.: учёба 15 мин, сессий: 1.")
            compare(findChild(chart, "historyScale").text, "15 мин")
            compare(bar(chart, 11).weekdayLabel, "чт")
            compare(bar(chart, 11).Accessible.name, "четверг, 12 марта: учёба 15 мин, сессий: 1")
            // Another range re-reads the days, and the summary follows.
            chart.dayCount = 30
            compare(findChild(chart, "historySummary").text, "За 30 дн.: учёба 15 мин, сессий: 1.")
            chart.dayCount = 14
            c.settings.setLanguage(AppLanguage.Value.english)
            compare(bar(chart, 11).weekdayLabel, "Thu")
            compare(findChild(chart, "historyRange_14").text, "14 days")
        }
    }
}
