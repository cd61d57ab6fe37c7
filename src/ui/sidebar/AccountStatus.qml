import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The sidebar's account card: who is signed in, and Sign Out.
GlassCard {
    id: accountCard
    required property GuardController controller
    required property AccountFlows account
    spacing: 8
    shadowOpacity: 0.16

    Text {
        text: Texts.account
        color: Theme.textSecondary
        font.pixelSize: Theme.caption
        font.bold: true
    }
    Text {
        objectName: "accountLine"
        text: accountCard.account.accountLineText
        color: Theme.textPrimary
        font.pixelSize: Theme.callout
        font.bold: true
        // An address has no spaces: a long one breaks anywhere rather than losing its end.
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Layout.fillWidth: true
    }
    GlassButton {
        objectName: "signOutButton"
        text: Texts.sign_out
        onClicked: accountCard.account.signOut()
    }
}
