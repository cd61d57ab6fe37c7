import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Studymoat.UI

// A labelled one-line field. The text is a draft owned by the caller: `text` shows it and `edited`
// reports each change typed by the user.
ColumnLayout {
    id: compact
    property string title
    property string text
    signal edited(string text)

    spacing: 6
    Layout.fillWidth: true

    Text {
        objectName: compact.objectName + "Title"
        text: compact.title
        color: Theme.textSecondary
        font.pixelSize: Theme.caption
        font.bold: true
        Layout.fillWidth: true
    }
    GlassField {
        objectName: compact.objectName + "Input"
        placeholderText: compact.title
        text: compact.text
        onTextEdited: compact.edited(text)
        Layout.fillWidth: true
    }
}
