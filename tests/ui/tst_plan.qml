import QtQuick
import QtTest
import Studymoat.UI
import Studymoat.Testing

// Views hang below a visible root: the test case item itself is never shown.
Item {
    id: stage
    width: 1280
    height: 1400

    TestCase {
        id: testCase
        name: "Plan"
        when: windowShown

        Component {
            id: workspaceComponent
            PlanWorkspace { width: 860 }
        }
        Component {
            id: previewComponent
            PlanPreview { x: 900 }
        }

        // The workspace and the dashboard card over one controller, as the app shows them.
        function makeViews() {
            const c = Harness.newController()
            const workspace = createTemporaryObject(workspaceComponent, stage, { controller: c })
            const preview = createTemporaryObject(previewComponent, stage, { controller: c })
            verify(workspace !== null && preview !== null)
            return { controller: c, workspace: workspace, preview: preview }
        }

        function addTasks(controller, count) {
            for (let i = 1; i <= count; ++i) {
                controller.plan.newStudyTaskText = "Task " + i
                controller.plan.addStudyTask()
            }
            compare(controller.plan.model.count, count)
            settle()
        }

        // The layouts place changed rows on the next frame; clicks and row lookups wait for it.
        function settle() {
            waitForRendering(stage)
        }

        function visibleRows(view) {
            const titles = []
            for (let i = 0; findChild(view, "taskRow_" + i) !== null; ++i) {
                if (findChild(view, "taskRow_" + i).visible)
                    titles.push(findChild(view, "taskTitle_" + i).text)
            }
            return titles
        }

        function test_emptyPlan() {
            const v = makeViews()
            verify(findChild(v.workspace, "tasksEmptyState").visible)
            verify(findChild(v.preview, "tasksEmptyState").visible)
            verify(!findChild(v.workspace, "clearCompletedButton").enabled)
            compare(visibleRows(v.workspace), [])
        }

        function test_previewShowsTheFirstFive() {
            const v = makeViews()
            addTasks(v.controller, 7)
            const all = visibleRows(v.workspace)
            compare(all.length, 7)
            compare(visibleRows(v.preview), all.slice(0, 5))
            verify(!findChild(v.preview, "tasksEmptyState").visible)
            compare(v.preview.width, 360)
        }

        function test_completeAndReopen_data() {
            return [
                { tag: "complete in the card, reopen in the workspace", completeIn: "preview", reopenIn: "workspace" },
                { tag: "complete in the workspace, reopen in the card", completeIn: "workspace", reopenIn: "preview" },
            ]
        }

        function test_completeAndReopen(data) {
            const v = makeViews()
            addTasks(v.controller, 2)
            const clear = findChild(v.workspace, "clearCompletedButton")
            verify(!clear.enabled)

            mouseClick(findChild(v[data.completeIn], "taskToggle_0"))
            compare(v.controller.plan.completedStudyTaskCount, 1)
            for (const view of [v.workspace, v.preview]) {
                compare(findChild(view, "taskToggle_0").text, "Reopen")
                verify(findChild(view, "taskTitle_0").font.strikeout)
                const time = findChild(view, "taskTime_0")
                verify(time.visible)
                verify(time.text !== "")
                compare(findChild(view, "taskToggle_1").text, "Done")
                verify(!findChild(view, "taskTitle_1").font.strikeout)
            }
            verify(clear.enabled)

            settle()
            mouseClick(findChild(v[data.reopenIn], "taskToggle_0"))
            compare(v.controller.plan.completedStudyTaskCount, 0)
            for (const view of [v.workspace, v.preview]) {
                compare(findChild(view, "taskToggle_0").text, "Done")
                verify(!findChild(view, "taskTitle_0").font.strikeout)
                verify(!findChild(view, "taskTime_0").visible)
            }
            verify(!clear.enabled)
        }

        function test_clearCompleted() {
            const v = makeViews()
            addTasks(v.controller, 3)
            mouseClick(findChild(v.workspace, "taskToggle_1"))
            compare(v.controller.plan.completedStudyTaskCount, 1)
            mouseClick(findChild(v.workspace, "clearCompletedButton"))
            compare(v.controller.plan.model.count, 2)
            compare(v.controller.plan.completedStudyTaskCount, 0)
            settle()
            compare(visibleRows(v.workspace).length, 2)
        }

        function test_sharedDraftAndAdd() {
            const v = makeViews()
            const previewField = findChild(v.preview, "previewTaskField")
            const workspaceField = findChild(v.workspace, "workspaceTaskField")
            previewField.forceActiveFocus()
            for (const ch of "Read")
                keyClick(ch)
            compare(workspaceField.text, "Read")

            workspaceField.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(v.controller.plan.model.count, 1)
            settle()
            compare(visibleRows(v.preview), ["Read"])
            compare(previewField.text, v.controller.plan.newStudyTaskText)

            v.controller.plan.newStudyTaskText = "Write"
            mouseClick(findChild(v.preview, "previewAddButton"))
            compare(v.controller.plan.model.count, 2)
            v.controller.plan.newStudyTaskText = "Sum"
            mouseClick(findChild(v.workspace, "addTaskButton"))
            settle()
            compare(visibleRows(v.workspace).length, 3)
        }

        function test_deleteRemovesFromBothViews() {
            const v = makeViews()
            addTasks(v.controller, 2)
            const doomed = findChild(v.preview, "taskTitle_0").text
            mouseClick(findChild(v.preview, "taskDelete_0"))
            compare(v.controller.plan.model.count, 1)
            settle()
            verify(visibleRows(v.workspace).indexOf(doomed) < 0)
            verify(visibleRows(v.preview).indexOf(doomed) < 0)
            verify(v.controller.events.lines[0].endsWith(" Task deleted."))
        }

        // What a form said about its last action follows the language, like every label.
        function test_formMessagesFollowTheLanguage() {
            const v = makeViews()
            mouseClick(findChild(v.workspace, "addTaskButton"))
            const message = findChild(v.workspace, "workspaceTaskFieldMessage")
            compare(message.text, "Type a task first.")
            v.controller.settings.setLanguage(AppLanguage.Value.russian)
            compare(message.text, "Сначала напиши задачу.")
            v.controller.plan.newStudyTaskText = "Read"
            mouseClick(findChild(v.workspace, "addTaskButton"))
            compare(message.visible, false)
        }

        function test_languageSwitchRelabels() {
            const v = makeViews()
            addTasks(v.controller, 1)
            v.controller.settings.setLanguage(AppLanguage.Value.russian)
            compare(findChild(v.workspace, "clearCompletedButton").text, "Очистить выполненные")
            compare(findChild(v.workspace, "taskToggle_0").text, "Готово")
            compare(findChild(v.preview, "taskToggle_0").text, "Готово")
            compare(findChild(v.preview, "panelTitle").text, "План учёбы")
        }
    }
}
