import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One task of the plan: Done or Reopen, the title, the completion time and Delete.
GlassCard {
    id: row
    // One row of StudyTaskListModel: the roles arrive by name.
    required property int index
    required property string taskId
    required property string title
    required property bool completed
    required property string completedTimeText

    signal completeRequested()
    signal reopenRequested()
    signal deleteRequested()

    objectName: "taskRow_" + index
    cornerRadius: 18
    padding: 12
    strokeOpacity: 0.65

    RowLayout {
        spacing: 10
        Layout.fillWidth: true

        GlassButton {
            objectName: "taskToggle_" + row.index
            text: row.completed ? Texts.reopen : Texts.done
            // At least as wide as the other state's label, so the row does not jump; never cut.
            Layout.minimumWidth: 74
            onClicked: row.completed ? row.reopenRequested() : row.completeRequested()
        }
        Text {
            objectName: "taskTitle_" + row.index
            text: row.title
            color: row.completed ? Theme.textSecondary : Theme.textPrimary
            font.pixelSize: Theme.body
            font.strikeout: row.completed
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            objectName: "taskTime_" + row.index
            visible: row.completed
            text: row.completedTimeText
            color: Theme.textSecondary
            font.pixelSize: Theme.caption
        }
        GlassButton {
            objectName: "taskDelete_" + row.index
            symbol: "trash"
            textColor: Theme.systemRed
            // The button shows only its symbol; screen readers still get its name.
            Accessible.name: Texts.delete
            onClicked: row.deleteRequested()
        }
    }
}
