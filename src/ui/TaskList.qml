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

    StudyTaskListModel {
        id: tasks
        controller: taskList.controller
    }

    EmptyState {
        objectName: "tasksEmptyState"
        visible: tasks.count === 0
        icon: "checklist"
        title: L10n.t("no_tasks", taskList.controller.language)
        message: L10n.t("no_tasks_message", taskList.controller.language)
    }

    Repeater {
        model: tasks
        delegate: StudyTaskRow {
            id: taskRow
            visible: taskList.limit < 0 || taskRow.index < taskList.limit
            language: taskList.controller.language
            onCompleteRequested: taskList.controller.completeStudyTask(taskRow.taskId)
            onReopenRequested: taskList.controller.reopenStudyTask(taskRow.taskId)
            onDeleteRequested: taskList.controller.deleteStudyTask(taskRow.taskId)
        }
    }
}
