import QtQuick
import QtQuick.Layouts
import Studymoat.UI

// What a form's last action said, right under the form: an error in red, anything else quietly.
Text {
    property bool isError: false

    visible: text !== ""
    color: isError ? Theme.systemRed : Theme.textSecondary
    font.pixelSize: Theme.callout
    wrapMode: Text.Wrap
    Layout.fillWidth: true
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text
}
