import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The field and button that add a task to the plan, with the form's own message under them: a blank
// task is not added, and the form says so. The plan section's form also clears the completed tasks.
ColumnLayout {
    id: form
    required property GuardController controller
    property string fieldName
    property string buttonName
    property string placeholder
    // The dashboard's compact card shows only the symbol on its button.
    property bool symbolOnly: false
    property bool clearsCompleted: false
    // The last add left the plan as it was: the message says why, in the current language.
    property bool needsTitle: false

    function add() {
        const before = controller.studyTaskCount
        controller.addStudyTask()
        needsTitle = controller.studyTaskCount === before
    }

    spacing: 8
    Layout.fillWidth: true

    AdaptiveRow {
        id: row
        GlassField {
            objectName: form.fieldName
            text: form.controller.newStudyTaskText
            placeholderText: form.placeholder
            Layout.fillWidth: true
            onTextEdited: form.controller.newStudyTaskText = text
            onAccepted: form.add()
        }
        GlassButton {
            objectName: form.buttonName
            text: form.symbolOnly ? "" : L10n.t("add_task", form.controller.language)
            symbol: "plus"
            // A symbol-only button still has its name for screen readers.
            Accessible.name: L10n.t("add_task", form.controller.language)
            onClicked: form.add()
        }
        GlassButton {
            objectName: "clearCompletedButton"
            visible: form.clearsCompleted
            text: L10n.t("clear_completed", form.controller.language)
            enabled: form.controller.completedStudyTaskCount > 0
            onClicked: form.controller.clearCompletedTasks()
        }
    }
    FormMessage {
        id: message
        objectName: form.fieldName + "Message"
        text: form.needsTitle ? L10n.t("task_needs_title", form.controller.language) : ""
        isError: true
    }
}
