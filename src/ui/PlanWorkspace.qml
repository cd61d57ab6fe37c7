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

        AdaptiveRow {
            GlassField {
                objectName: "workspaceTaskField"
                text: workspace.controller.newStudyTaskText
                placeholderText: workspace.t("add_task_placeholder")
                Layout.fillWidth: true
                onTextEdited: workspace.controller.newStudyTaskText = text
                onAccepted: workspace.controller.addStudyTask()
            }
            GlassButton {
                objectName: "addTaskButton"
                text: workspace.t("add_task")
                symbol: "plus"
                onClicked: workspace.controller.addStudyTask()
            }
            GlassButton {
                objectName: "clearCompletedButton"
                text: workspace.t("clear_completed")
                enabled: workspace.controller.completedStudyTaskCount > 0
                onClicked: workspace.controller.clearCompletedTasks()
            }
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
