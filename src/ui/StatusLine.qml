import QtQuick
import QtQuick.Layouts

// A label and its value on one line; the value can be selected and copied.
RowLayout {
    id: line
    property string title
    property string value

    Layout.fillWidth: true

    Text {
        objectName: line.objectName + "Title"
        text: line.title
        color: Theme.textSecondary
        font.pixelSize: Theme.body
        elide: Text.ElideRight
        Layout.preferredWidth: 120
        Layout.alignment: Qt.AlignBaseline
    }
    TextEdit {
        objectName: line.objectName + "Value"
        text: line.value
        readOnly: true
        selectByMouse: true
        color: Theme.textPrimary
        selectionColor: Theme.alpha(Theme.neonPurple, 0.6)
        selectedTextColor: Theme.textPrimary
        font.pixelSize: Theme.body
        wrapMode: TextEdit.Wrap
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignBaseline
    }
}
