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

    TaskAddForm {
        controller: preview.controller
        fieldName: "previewTaskField"
        buttonName: "previewAddButton"
        placeholder: L10n.t("next_task", preview.controller.language)
        symbolOnly: true
    }

    TaskList {
        objectName: "previewTaskList"
        controller: preview.controller
        limit: 5
    }
}
