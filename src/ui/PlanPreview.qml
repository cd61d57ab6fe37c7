import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The dashboard's compact plan: a quick add field and the first five tasks.
Panel {
    id: preview
    required property GuardController controller

    title: L10n.t("study_plan", controller.language)
    subtitle: L10n.t("checklist_only", controller.language)
    spacing: 10
    implicitWidth: 360
    Layout.fillWidth: false
    Layout.preferredWidth: 360

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        GlassField {
            objectName: "previewTaskField"
            text: preview.controller.newStudyTaskText
            placeholderText: L10n.t("next_task", preview.controller.language)
            Layout.fillWidth: true
            onTextEdited: preview.controller.newStudyTaskText = text
            onAccepted: preview.controller.addStudyTask()
        }
        GlassButton {
            objectName: "previewAddButton"
            symbol: "plus"
            // The button shows only its symbol; screen readers still get its name.
            Accessible.name: L10n.t("add_task", preview.controller.language)
            onClicked: preview.controller.addStudyTask()
        }
    }

    TaskList {
        objectName: "previewTaskList"
        controller: preview.controller
        limit: 5
    }
}
