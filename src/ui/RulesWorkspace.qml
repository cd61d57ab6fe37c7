import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The settings: three numbers and the Pro mode switch; in Pro mode also the idle limit and the
// four lists. Every field edits a draft in the controller, which applies them on Save.
ColumnLayout {
    id: rules
    required property GuardController controller
    readonly property bool pro: controller.proModeEnabled

    function t(key) { return L10n.t(key, controller.language) }

    width: parent ? parent.width : implicitWidth
    spacing: 26

    // Why the active application may show as Unknown on this desktop, and what helps.
    Text {
        objectName: "desktopNotice"
        visible: text !== ""
        text: rules.controller.desktopNotice
        color: Theme.textPrimary
        font.pixelSize: Theme.callout
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Panel {
        objectName: "basicPanel"
        title: rules.t("basic_settings")
        subtitle: rules.t("basic_settings_subtitle")
        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            // Equal preferred widths give the three fields equal shares.
            CompactField {
                objectName: "studyMinutesField"
                title: rules.t("study_minutes")
                text: rules.controller.studyMinutesText
                onEdited: text => rules.controller.studyMinutesText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignVCenter
            }
            CompactField {
                objectName: "breakMinutesField"
                title: rules.t("break_minutes")
                text: rules.controller.breakMinutesText
                onEdited: text => rules.controller.breakMinutesText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignVCenter
            }
            CompactField {
                objectName: "requiredProofsField"
                title: rules.t("card_proofs_field")
                text: rules.controller.requiredProofsText
                onEdited: text => rules.controller.requiredProofsText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }

    Panel {
        objectName: "proPanel"
        title: rules.t("pro_mode")
        subtitle: rules.t("pro_mode_subtitle")
        spacing: 12
        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Text {
                objectName: "proModeLabel"
                text: rules.t(rules.pro ? "advanced_rules" : "simple_mode_note")
                color: Theme.textSecondary
                font.pixelSize: Theme.callout
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Switch {
                id: proSwitch
                objectName: "proModeSwitch"
                checked: rules.pro
                onToggled: rules.controller.setProModeEnabled(checked)
                indicator: Rectangle {
                    implicitWidth: 42
                    implicitHeight: 24
                    x: proSwitch.leftPadding
                    y: (proSwitch.height - height) / 2
                    radius: height / 2
                    color: proSwitch.checked ? Theme.alpha(Theme.neonGreen, 0.85) : Theme.glassFill
                    border.width: 1
                    border.color: Theme.alpha(Theme.glassStroke, 0.75)
                    Rectangle {
                        width: 20
                        height: 20
                        radius: 10
                        y: 2
                        x: proSwitch.checked ? parent.width - width - 2 : 2
                        color: Theme.textPrimary
                        Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                    }
                }
            }
        }
        CompactField {
            objectName: "idleSecondsField"
            visible: rules.pro
            title: rules.t("idle_pause_seconds")
            text: rules.controller.maxIdleSecondsText
            onEdited: text => rules.controller.maxIdleSecondsText = text
        }
    }

    Panel {
        objectName: "advancedPanel"
        visible: rules.pro
        title: rules.t("advanced_rules")
        subtitle: rules.t("advanced_rules_subtitle")
        spacing: 18
        RowLayout {
            spacing: 18
            Layout.fillWidth: true
            RuleEditor {
                objectName: "blockedAppsEditor"
                title: rules.t("blocked_apps")
                text: rules.controller.blockedAppsText
                onEdited: text => rules.controller.blockedAppsText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
            RuleEditor {
                objectName: "blockedDomainsEditor"
                title: rules.t("blocked_domains")
                text: rules.controller.blockedDomainsText
                onEdited: text => rules.controller.blockedDomainsText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
        }
        RowLayout {
            spacing: 18
            Layout.fillWidth: true
            RuleEditor {
                objectName: "allowedAppsEditor"
                title: rules.t("allowed_study_apps")
                text: rules.controller.allowedStudyAppsText
                onEdited: text => rules.controller.allowedStudyAppsText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
            RuleEditor {
                objectName: "allowedDomainsEditor"
                title: rules.t("allowed_study_domains")
                subtitle: rules.t("allowed_domains_subtitle")
                text: rules.controller.allowedStudyDomainsText
                onEdited: text => rules.controller.allowedStudyDomainsText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
        }
    }

    // Site rules apply in the browsers listed as connected here.
    StatusLine {
        objectName: "browserConnections"
        title: rules.t("browsers")
        value: rules.controller.browserConnectionText
    }

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        GlassButton {
            objectName: "resetDefaultsButton"
            text: rules.t("reset_defaults")
            symbol: "arrow.counterclockwise"
            onClicked: rules.controller.resetDefaultSettings()
        }
        GlassButton {
            objectName: "mergeBlocklistsButton"
            text: rules.t("merge_blocklists")
            symbol: "plus.rectangle.on.folder"
            onClicked: rules.controller.mergeDefaultBlocklists()
        }
        NeonButton {
            objectName: "saveSettingsButton"
            text: rules.t("save_settings")
            symbol: "checkmark.circle.fill"
            onClicked: rules.controller.saveSettings()
        }
    }
}
