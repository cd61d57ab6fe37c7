import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The plan section: adding tasks, clearing the completed ones, and every task.
ColumnLayout {
    id: workspace
    required property GuardController controller

    spacing: 18

    Panel {
        title: Texts.study_plan
        subtitle: Texts.study_plan_subtitle

        TaskAddForm {
            controller: workspace.controller
            fieldName: "workspaceTaskField"
            buttonName: "addTaskButton"
            placeholder: Texts.add_task_placeholder
            clearsCompleted: true
        }
    }

    Panel {
        title: Texts.tasks

        TaskList {
            objectName: "workspaceTaskList"
            controller: workspace.controller
        }
    }
}
