import QtQuick
import QtQuick.Layouts
import Studymoat.UI

// What a list shows while it has no rows.
RowLayout {
    property string icon
    property string title
    property string message

    Layout.fillWidth: true
    spacing: 12
    Layout.topMargin: 8
    Layout.bottomMargin: 8

    SymbolIcon { name: parent.icon; size: Theme.title3; color: Theme.textSecondary }
    ColumnLayout {
        spacing: 3
        Layout.fillWidth: true
        Text { text: title; color: Theme.textPrimary; font.pixelSize: Theme.headline; font.bold: true }
        Text {
            text: message
            color: Theme.textSecondary
            font.pixelSize: Theme.callout
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
