import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The sidebar's account card: who is signed in, how the records sync, and Sign Out. Signing out of
// an account first asks whether this computer keeps its copy of the records; the first sign-in on a
// computer with records of its own asks whether to merge them into the account.
GlassCard {
    id: accountCard
    required property GuardController controller
    required property AccountFlows account
    readonly property bool signedIn: account.accessMode === AccountFlows.AccessMode.account
    property bool askingToSignOut: false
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
    Text {
        objectName: "syncLine"
        visible: text !== ""
        text: accountCard.account.sync.lastSyncText
        color: Theme.textSecondary
        font.pixelSize: Theme.caption
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
    Text {
        objectName: "syncError"
        visible: text !== ""
        text: accountCard.account.sync.errorText
        color: Theme.systemRed
        font.pixelSize: Theme.caption
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }

    // The first sign-in here, with records made before it.
    ColumnLayout {
        objectName: "joinQuestion"
        visible: accountCard.account.sync.joinChoicePending
        spacing: 6
        Layout.fillWidth: true
        Text {
            text: Texts.join_question_title
            color: Theme.textPrimary
            font.pixelSize: Theme.caption
            font.bold: true
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Text {
            text: Texts.join_question_body
            color: Theme.textSecondary
            font.pixelSize: Theme.caption
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        AdaptiveRow {
            Layout.fillWidth: true
            GlassButton {
                objectName: "joinMergeButton"
                text: Texts.join_merge
                onClicked: accountCard.account.sync.mergeLocalRecords()
            }
            GlassButton {
                objectName: "joinStartFromAccountButton"
                text: Texts.join_start_from_account
                onClicked: accountCard.account.sync.startFromAccount()
            }
        }
    }

    GlassButton {
        objectName: "signOutButton"
        text: Texts.sign_out
        onClicked: {
            if (accountCard.signedIn)
                accountCard.askingToSignOut = !accountCard.askingToSignOut
            else
                accountCard.account.signOut()
        }
    }
    ColumnLayout {
        objectName: "signOutQuestion"
        visible: accountCard.signedIn && accountCard.askingToSignOut
        spacing: 6
        Layout.fillWidth: true
        Text {
            text: Texts.sign_out_question
            color: Theme.textPrimary
            font.pixelSize: Theme.caption
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        AdaptiveRow {
            Layout.fillWidth: true
            GlassButton {
                objectName: "signOutKeepButton"
                text: Texts.sign_out_keep
                onClicked: {
                    accountCard.askingToSignOut = false
                    accountCard.account.signOutKeeping(true)
                }
            }
            GlassButton {
                objectName: "signOutRemoveButton"
                text: Texts.sign_out_remove
                onClicked: {
                    accountCard.askingToSignOut = false
                    accountCard.account.signOutKeeping(false)
                }
            }
        }
    }
}
