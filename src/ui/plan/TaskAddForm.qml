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
        const before = controller.plan.model.count
        controller.plan.addStudyTask()
        needsTitle = controller.plan.model.count === before
    }

    spacing: 8
    Layout.fillWidth: true

    AdaptiveRow {
        id: row
        GlassField {
            objectName: form.fieldName
            text: form.controller.plan.newStudyTaskText
            placeholderText: form.placeholder
            Layout.fillWidth: true
            onTextEdited: form.controller.plan.newStudyTaskText = text
            onAccepted: form.add()
        }
        GlassButton {
            objectName: form.buttonName
            text: form.symbolOnly ? "" : Texts.add_task
            symbol: "plus"
            // A symbol-only button still has its name for screen readers.
            Accessible.name: Texts.add_task
            onClicked: form.add()
        }
        GlassButton {
            objectName: "clearCompletedButton"
            visible: form.clearsCompleted
            text: Texts.clear_completed
            enabled: form.controller.plan.completedStudyTaskCount > 0
            onClicked: form.controller.plan.clearCompletedTasks()
        }
    }
    FormMessage {
        id: message
        objectName: form.fieldName + "Message"
        text: form.needsTitle ? Texts.task_needs_title : ""
        isError: true
    }
}
