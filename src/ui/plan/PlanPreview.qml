import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The dashboard's compact plan: a quick add field and the first five tasks.
Panel {
    id: preview
    required property GuardController controller

    title: Texts.study_plan
    subtitle: Texts.checklist_only
    spacing: 10
    implicitWidth: 360
    Layout.fillWidth: false
    Layout.preferredWidth: 360

    TaskAddForm {
        controller: preview.controller
        fieldName: "previewTaskField"
        buttonName: "previewAddButton"
        placeholder: Texts.next_task
        symbolOnly: true
    }

    TaskList {
        objectName: "previewTaskList"
        controller: preview.controller
        limit: 5
    }
}
