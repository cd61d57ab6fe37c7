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

    Repeater {
        model: bar.notices
        delegate: Rectangle {
            id: notice
            required property int index
            required property string text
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
                    objectName: "dismissNotice"
                    text: Texts.dismiss
                    symbol: "xmark"
                    // Each notice's button says which notice it takes away.
                    Accessible.name: Texts.dismiss_notice_named.arg(notice.text)
                    onClicked: bar.notices.dismiss(notice.index)
                }
            }
        }
    }
}
