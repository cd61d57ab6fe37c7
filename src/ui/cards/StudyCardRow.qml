import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One card of the bank: topic and counters, the question, the stored answer, and Delete. As a
// delegate of StudyCardListModel it takes the card's roles.
GlassCard {
    id: row
    required property string cardId
    required property string topicLabel
    required property string countersText
    required property string dueText
    required property string recallText
    required property string prompt
    required property string expectedAnswer
    signal deleteRequested()

    cornerRadius: 18
    padding: 14
    strokeOpacity: 0.65

    RowLayout {
        spacing: 12
        Layout.fillWidth: true

        // The card's texts take what Delete leaves, however long its topic: they wrap, the button stays.
        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Layout.alignment: Qt.AlignTop
            Flow {
                id: heading
                spacing: 8
                Layout.fillWidth: true
                Text {
                    id: topic
                    objectName: "rowTopic"
                    // Its one-line width, measured apart from the text, whose own implicit width follows its wrapping.
                    width: Math.min(Math.ceil(topicMetrics.advanceWidth) + 1, heading.width)
                    text: row.topicLabel
                    color: Theme.textSecondary
                    font.pixelSize: Theme.caption
                    font.bold: true
                    // A topic is the student's own text: a long word breaks rather than running out.
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    TextMetrics { id: topicMetrics; font: topic.font; text: topic.text }
                }
                Text {
                    objectName: "rowCounters"
                    text: row.countersText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.caption
                }
                // When the card is next due, and how likely it is remembered now.
                Text {
                    objectName: "rowSchedule"
                    text: row.recallText === "" ? row.dueText : row.dueText + " · " + row.recallText
                    color: Theme.neonGreen
                    font.pixelSize: Theme.caption
                }
            }
            Text {
                objectName: "rowPrompt"
                text: row.prompt
                color: Theme.textPrimary
                font.pixelSize: Theme.headline
                font.bold: true
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                objectName: "rowAnswer"
                text: row.expectedAnswer
                color: Theme.textSecondary
                font.family: Theme.monospace
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        GlassButton {
            objectName: "deleteCardButton"
            text: Texts.delete
            symbol: "trash"
            textColor: Theme.systemRed
            // Said with its card: a list of cards is otherwise a row of identical "Delete" buttons.
            Accessible.name: Texts.delete_card_named.arg(row.prompt)
            onClicked: row.deleteRequested()
            Layout.alignment: Qt.AlignTop
        }
    }
}
