import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// Trouble with the stored files, one line each at the top of the window until dismissed.
ColumnLayout {
    id: bar
    required property GuardController controller
    readonly property Notices notices: controller.notices

    objectName: "noticeBar"
    visible: notices.count > 0
    spacing: 8

    // A notice dismissed from the keyboard takes its button away: the keyboard goes on to the next
    // notice's button, or, with none left, to wherever the window sends it (focusLost).
    signal focusLost()
    function dismiss(index, hadFocus) {
        notices.dismiss(index)
        if (hadFocus)
            Qt.callLater(refocus)
    }
    function refocus() {
        if (!focusFirst())
            focusLost()
    }
    function focusFirst() {
        const first = notices.count > 0 ? list.itemAt(0) : null
        if (!first)
            return false
        first.button.forceActiveFocus(Qt.TabFocusReason)
        return true
    }

    Repeater {
        id: list
        model: bar.notices
        delegate: Rectangle {
            id: notice
            required property int index
            required property string text
            readonly property Item button: dismissButton
            objectName: "notice_" + index
            Layout.fillWidth: true
            implicitHeight: row.implicitHeight + 20
            radius: 14
            color: Theme.alpha(Theme.nearlyBlack, 0.92)
            border.width: 1
            border.color: Theme.alpha(Theme.systemRed, 0.8)
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text

            RowLayout {
                id: row
                anchors.fill: parent
                anchors.margins: 10
                anchors.leftMargin: 14
                spacing: 10
                SymbolIcon { name: "exclamationmark.triangle.fill"; color: Theme.systemRed; size: Theme.body }
                Text {
                    objectName: "noticeText"
                    text: notice.text
                    color: Theme.textPrimary
                    font.pixelSize: Theme.callout
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                GlassButton {
                    id: dismissButton
                    objectName: "dismissNotice"
                    text: Texts.dismiss
                    symbol: "xmark"
                    // Each notice's button says which notice it takes away.
                    Accessible.name: Texts.dismiss_notice_named.arg(notice.text)
                    onClicked: bar.dismiss(notice.index, activeFocus)
                }
            }
        }
    }
}
