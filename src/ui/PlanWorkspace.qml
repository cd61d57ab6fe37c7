import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The plan section: adding tasks, clearing the completed ones, and every task.
ColumnLayout {
    id: workspace
    required property GuardController controller

    function t(key) { return L10n.t(key, controller.language) }

    spacing: 18

    Panel {
        title: workspace.t("study_plan")
        subtitle: workspace.t("study_plan_subtitle")

        TaskAddForm {
            controller: workspace.controller
            fieldName: "workspaceTaskField"
            buttonName: "addTaskButton"
            placeholder: workspace.t("add_task_placeholder")
            clearsCompleted: true
        }
    }

    Panel {
        title: workspace.t("tasks")

        TaskList {
            objectName: "workspaceTaskList"
            controller: workspace.controller
        }
    }
}
