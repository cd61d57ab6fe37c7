import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The commitment: blocking kept on until a chosen time. Before one is made, a length and the button;
// while it runs, until when, and how far the early way out has come.
Panel {
    id: panel
    required property GuardController controller
    readonly property CommitmentState commitment: controller.commitment
    readonly property var lengths: [15, 30, 45, 60, 90, 120, 180, 240, 360, 480, 720]
    property int step: 3
    readonly property int minutes: lengths[step]

    objectName: "commitmentPanel"
    title: Texts.commitment
    subtitle: Texts.commitment_subtitle

    function lengthLabel(length) {
        if (length < 60)
            return Texts.duration_minutes.arg(length)
        return length % 60 === 0 ? Texts.duration_hours.arg(length / 60)
                                 : Texts.duration_hours_minutes.arg(Math.floor(length / 60)).arg(length % 60)
    }

    Text {
        objectName: "commitmentStatus"
        visible: panel.commitment.active
        text: panel.commitment.statusText
        color: Theme.textPrimary
        font.pixelSize: Theme.body
        font.bold: true
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    AdaptiveRow {
        visible: !panel.commitment.active
        Layout.fillWidth: true
        // The length, a step shorter or longer at a time.
        RowLayout {
            spacing: 6
            GlassButton {
                objectName: "commitmentShorter"
                symbol: "minus"
                Accessible.name: Texts.commitment_shorter
                enabled: panel.step > 0
                onClicked: panel.step -= 1
            }
            Text {
                objectName: "commitmentLength"
                text: panel.lengthLabel(panel.minutes)
                color: Theme.textPrimary
                font.pixelSize: Theme.body
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                Layout.minimumWidth: 64
                Accessible.role: Accessible.StaticText
                Accessible.name: Texts.commitment_length + ": " + text
            }
            GlassButton {
                objectName: "commitmentLonger"
                symbol: "plus"
                Accessible.name: Texts.commitment_longer
                enabled: panel.step < panel.lengths.length - 1
                onClicked: panel.step += 1
            }
        }
        NeonButton {
            objectName: "commitButton"
            text: Texts.commit_for.arg(panel.lengthLabel(panel.minutes))
            symbol: "lock.fill"
            onClicked: panel.commitment.commit(panel.minutes)
        }
    }
    Text {
        objectName: "commitmentEarlyExit"
        text: panel.commitment.earlyExitText
        color: Theme.textSecondary
        font.pixelSize: Theme.callout
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    FormMessage {
        objectName: "commitmentRefusal"
        text: panel.commitment.active ? panel.commitment.refusalText : ""
        isError: true
    }
}
