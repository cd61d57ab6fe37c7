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

    // The title between the buttons; where they leave it less room than its longest word (a longer
    // language's labels in a narrow column), it takes a line of its own under them.
    readonly property bool stacked: buttons.width - toggle.width - remove.width - 2 * buttons.spacing
                                    - (completed ? time.width + buttons.spacing : 0) < longestWord
    readonly property real longestWord: {
        // Read here so that the widths are measured again in the title's font once it is known.
        let widest = 0 * metrics.font.pixelSize
        for (const word of title.split(/\s+/))
            widest = Math.max(widest, metrics.advanceWidth(word))
        return widest
    }
    FontMetrics { id: metrics; font: inlineTitle.font }

    component TitleText: Text {
        text: row.title
        color: row.completed ? Theme.textSecondary : Theme.textPrimary
        font.pixelSize: Theme.body
        font.strikeout: row.completed
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    RowLayout {
        id: buttons
        spacing: 10
        Layout.fillWidth: true

        GlassButton {
            id: toggle
            objectName: "taskToggle_" + row.index
            text: row.completed ? Texts.reopen : Texts.done
            // Said with its task, as Delete is.
            Accessible.name: (row.completed ? Texts.reopen_task_named : Texts.done_task_named).arg(row.title)
            // At least as wide as the other state's label, so the row does not jump; never cut.
            Layout.minimumWidth: 74
            onClicked: row.completed ? row.reopenRequested() : row.completeRequested()
        }
        TitleText {
            id: inlineTitle
            objectName: row.stacked ? "" : "taskTitle_" + row.index
            visible: !row.stacked
        }
        Item {
            visible: row.stacked
            Layout.fillWidth: true
        }
        Text {
            id: time
            objectName: "taskTime_" + row.index
            visible: row.completed
            text: row.completedTimeText
            color: Theme.textSecondary
            font.pixelSize: Theme.caption
        }
        GlassButton {
            id: remove
            objectName: "taskDelete_" + row.index
            symbol: "trash"
            textColor: Theme.systemRed
            // The button shows only its symbol; screen readers get its name with its task.
            Accessible.name: Texts.delete_task_named.arg(row.title)
            onClicked: row.deleteRequested()
        }
    }
    TitleText {
        objectName: row.stacked ? "taskTitle_" + row.index : ""
        visible: row.stacked
    }
}
