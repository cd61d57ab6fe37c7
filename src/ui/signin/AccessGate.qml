import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The sign-in screen shown while no access mode is chosen: the welcome column with the language
// switch beside the ways in (e-mail code, browser sign-in, guest). Every action is an account flow.
Item {
    id: gate
    required property GuardController controller
    required property AccountFlows account

    implicitWidth: 980

    function focusFirst() {
        emailField.forceActiveFocus(Qt.OtherFocusReason)
        return true
    }
    implicitHeight: row.implicitHeight + 16

    // The welcome column beside the ways in, or above them in a narrow window.
    GridLayout {
        id: row
        readonly property bool stacked: columns === 1
        anchors.centerIn: parent
        // At most 980 wide including the padding of 8 on each side.
        width: Math.min(980, gate.width) - 16
        columns: gate.width >= 860 ? 2 : 1
        columnSpacing: 34
        rowSpacing: 28

        // The left column takes what the fixed-width right column leaves.
        ColumnLayout {
            spacing: 18
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignVCenter

            Item {
                Layout.preferredWidth: 86
                Layout.preferredHeight: 86
                SoftShadow { color: Theme.alpha(Theme.neonGreen, 0.24); radius: 22; cornerRadius: 26 }
                Rectangle {
                    anchors.fill: parent
                    radius: 26
                    color: Theme.alpha(Theme.neonPurple, 0.18)
                    border.width: 1
                    border.color: Theme.alpha(Theme.glassStroke, 0.75)
                }
                SymbolIcon {
                    anchors.centerIn: parent
                    name: "heart.text.square.fill"
                    size: 42
                    bold: true
                    color: Theme.neonGreen
                }
            }
            Text {
                objectName: "gateTitle"
                text: Texts.auth_required_title
                color: Theme.textPrimary
                font.pixelSize: 42
                font.bold: true
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                objectName: "gateBody"
                text: Texts.auth_required_body
                color: Theme.textSecondary
                font.pixelSize: Theme.title3
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            LanguageSwitch {
                objectName: "gateLanguageSwitch"
                controller: gate.controller
                Layout.preferredWidth: 240
            }
        }

        ColumnLayout {
            spacing: 14
            Layout.preferredWidth: 460
            Layout.minimumWidth: row.stacked ? 0 : 460
            Layout.maximumWidth: row.stacked ? Number.POSITIVE_INFINITY : 460
            Layout.fillWidth: row.stacked
            Layout.alignment: Qt.AlignVCenter

            GlassField {
                id: emailField
                objectName: "emailField"
                placeholderText: Texts.email
                text: gate.account.emailText
                onTextEdited: gate.account.emailText = text
                // Enter sends the code, as the button beside the code field does.
                onAccepted: gate.account.requestEmailCode()
                Layout.fillWidth: true
            }
            AdaptiveRow {
                GlassField {
                    objectName: "codeField"
                    placeholderText: Texts.verification_code
                    text: gate.account.codeText
                    onTextEdited: gate.account.codeText = text
                    onAccepted: gate.account.verifyEmailCode()
                    Layout.fillWidth: true
                }
                GlassButton {
                    objectName: "sendCodeButton"
                    text: Texts.send_code
                    onClicked: gate.account.requestEmailCode()
                }
            }
            NeonButton {
                objectName: "verifyButton"
                text: Texts.verify_email
                symbol: "checkmark.seal.fill"
                onClicked: gate.account.verifyEmailCode()
                Layout.fillWidth: true
            }
            // What the sign-in says (a sent code, a wrong one, a failure) sits right under its form.
            Text {
                objectName: "authStatus"
                visible: text !== ""
                text: gate.account.statusText
                color: Theme.textSecondary
                font.pixelSize: Theme.callout
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.StatusBar
                Accessible.name: text
            }
            AdaptiveRow {
                // Equal preferred widths make the two buttons share the row evenly.
                GlassButton {
                    objectName: "googleButton"
                    text: Texts.google_sign_in
                    symbol: "globe"
                    onClicked: gate.account.openOAuth("google")
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                }
                GlassButton {
                    objectName: "yandexButton"
                    text: Texts.yandex_sign_in
                    symbol: "network"
                    onClicked: gate.account.openOAuth("yandex")
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                }
            }
            Rectangle {
                implicitHeight: 1
                color: Theme.alpha(Theme.glassStroke, 0.5)
                Layout.fillWidth: true
            }
            GlassButton {
                objectName: "guestButton"
                text: Texts.continue_guest
                symbol: "person.crop.circle.badge.questionmark"
                onClicked: gate.account.continueAsGuest()
                Layout.fillWidth: true
            }
            Text {
                objectName: "guestNote"
                text: Texts.guest_note
                color: Theme.textSecondary
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
