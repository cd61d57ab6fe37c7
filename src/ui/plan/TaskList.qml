import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The plan's tasks in their stored order: the first `limit` of them, or all with -1.
ColumnLayout {
    id: taskList
    required property GuardController controller
    property int limit: -1

    spacing: 8
    Layout.fillWidth: true

    readonly property StudyTaskListModel tasks: controller.plan.model

    EmptyState {
        objectName: "tasksEmptyState"
        visible: taskList.tasks.count === 0
        icon: "checklist"
        title: Texts.no_tasks
        message: Texts.no_tasks_message
    }

    Repeater {
        model: taskList.tasks
        delegate: StudyTaskRow {
            id: taskRow
            visible: taskList.limit < 0 || taskRow.index < taskList.limit
            onCompleteRequested: taskList.controller.plan.completeStudyTask(taskRow.taskId)
            onReopenRequested: taskList.controller.plan.reopenStudyTask(taskRow.taskId)
            onDeleteRequested: taskList.controller.plan.deleteStudyTask(taskRow.taskId)
        }
    }
}
