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
        name: "Progress"
        when: windowShown

        Component {
            id: workspaceComponent
            ProgressWorkspace { width: 1120 }
        }

        function makeWorkspace(controller) {
            const view = createTemporaryObject(workspaceComponent, stage, { controller: controller })
            verify(view !== null)
            return view
        }

        function tileValue(view, name) { return findChild(findChild(view, name), "metricValue").text }

        function test_newUser() {
            const c = Harness.newController()
            const view = makeWorkspace(c)
            compare(findChild(view, "characterTitle").text, "Prep Rookie")
            compare(findChild(view, "levelText").text, "Level 1")
            compare(findChild(view, "levelBar").value, 0)
            compare(findChild(view, "xpLabel").text, "0/100 XP")
            compare(findChild(view, "streakLabel").text, "0 days")
            compare(findChild(view, "focusLabel").text, "00:00")
            compare(findChild(view, "avatarIcon").name, "figure.walk")
            compare(tileValue(view, "tileTotalXP"), "0")
            compare(tileValue(view, "tileTotalFocus"), "00:00")
            compare(tileValue(view, "tileBestStreak"), "0")
            compare(tileValue(view, "tileCardProofs"), "0")
        }

        // 67 completed tasks earn 201 XP: the next title, avatar and level, as the controller reports them.
        function test_followsEarnedXP() {
            const c = Harness.newController()
            const view = makeWorkspace(c)
            for (let i = 0; i < 67; ++i) {
                c.plan.newStudyTaskText = "Task " + i
                c.plan.addStudyTask()
            }
            const tasks = c.plan.model
            const ids = []
            for (let row = 0; row < tasks.count; ++row)
                ids.push(tasks.data(tasks.index(row, 0), Qt.UserRole + 1))
            for (const id of ids)
                c.plan.completeStudyTask(id)
            compare(c.progress.userProgress.totalXP, 201)

            compare(findChild(view, "characterTitle").text, "Focus Scout")
            compare(findChild(view, "avatarIcon").name, "bolt.fill")
            compare(findChild(view, "levelText").text, "Level 3")
            compare(findChild(view, "xpLabel").text, "1/100 XP")
            fuzzyCompare(findChild(view, "levelBar").value, 0.01, 1e-9)
            compare(tileValue(view, "tileTotalXP"), "201")
        }

        function test_languageSwitchRelabels() {
            const c = Harness.newController()
            const view = makeWorkspace(c)
            c.settings.setLanguage(AppLanguage.Value.russian)
            compare(findChild(view, "characterTitle").text, "Новичок подготовки")
            compare(findChild(view, "levelText").text, "Уровень 1")
            compare(findChild(view, "streakLabel").text, "0 дней")
            compare(findChild(findChild(view, "tileTotalXP"), "metricTitle").text, "Всего XP")
            compare(findChild(findChild(view, "ruleFocusMinute"), "ruleTitle").text, "Минута фокуса")
            compare(findChild(findChild(view, "ruleFocusMinute"), "ruleValue").text, "+1 XP")
            compare(tileValue(view, "tileTotalXP"), "0")
        }
    }
}
