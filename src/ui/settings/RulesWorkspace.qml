import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The settings: three numbers and the Pro mode switch; in Pro mode also the idle limit and the
// four lists. Every field edits a draft in the controller, which applies them on Save.
ColumnLayout {
    id: rules
    required property GuardController controller
    readonly property bool pro: controller.settings.proModeEnabled
    // The start-at-login setting of this desktop; none in the interface tests.
    property QtObject startAtLogin: null
    // The root view shares one report between its Save buttons; alone, the workspace keeps its own.
    property SaveReport saveReport: ownReport
    readonly property int fieldColumns: width >= 720 ? 3 : (width >= 420 ? 2 : 1)
    readonly property int editorColumns: width >= 640 ? 2 : 1

    width: parent ? parent.width : implicitWidth
    spacing: 26

    // Why the active application may show as Unknown on this desktop, and what helps.
    Text {
        objectName: "desktopNotice"
        visible: text !== ""
        text: rules.controller.session.desktopNotice
        color: Theme.textPrimary
        font.pixelSize: Theme.callout
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Panel {
        objectName: "basicPanel"
        title: Texts.basic_settings
        subtitle: Texts.basic_settings_subtitle
        GridLayout {
            columns: rules.fieldColumns
            columnSpacing: 12
            rowSpacing: 12
            Layout.fillWidth: true
            // Equal preferred widths give the fields equal shares.
            CompactField {
                objectName: "studyMinutesField"
                title: Texts.study_minutes
                text: rules.controller.settings.studyMinutesText
                onEdited: text => rules.controller.settings.studyMinutesText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
            CompactField {
                objectName: "breakMinutesField"
                title: Texts.break_minutes
                text: rules.controller.settings.breakMinutesText
                onEdited: text => rules.controller.settings.breakMinutesText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
            CompactField {
                objectName: "requiredProofsField"
                title: Texts.card_proofs_field
                text: rules.controller.settings.requiredProofsText
                onEdited: text => rules.controller.settings.requiredProofsText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
        }
        // Which card the quiz asks next; saved with the rest.
        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Text {
                objectName: "cardOrderTitle"
                text: Texts.card_order
                color: Theme.textSecondary
                font.pixelSize: Theme.caption
                font.bold: true
                Layout.fillWidth: true
            }
            SegmentedSwitch {
                objectName: "cardOrderSwitch"
                accessibleName: Texts.card_order
                options: [{ label: Texts.card_order_spaced, value: "spacedRepetition" },
                          { label: Texts.card_order_fewest_correct, value: "fewestCorrectFirst" }]
                value: rules.controller.settings.cardOrderChoice
                onActivated: value => rules.controller.settings.cardOrderChoice = value
                Layout.maximumWidth: parent.width
            }
            Text {
                objectName: "cardOrderNote"
                text: Texts.card_order_subtitle
                color: Theme.textSecondary
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    Panel {
        objectName: "proPanel"
        title: Texts.pro_mode
        subtitle: Texts.pro_mode_subtitle
        spacing: 12
        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Text {
                objectName: "proModeLabel"
                text: rules.pro ? Texts.advanced_rules : Texts.simple_mode_note
                color: Theme.textSecondary
                font.pixelSize: Theme.callout
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            NeonSwitch {
                id: proSwitch
                objectName: "proModeSwitch"
                checked: rules.pro
                onToggled: rules.controller.settings.setProModeEnabled(checked)
                Accessible.name: Texts.pro_mode
            }
        }
        CompactField {
            objectName: "idleSecondsField"
            visible: rules.pro
            title: Texts.idle_pause_seconds
            text: rules.controller.settings.maxIdleSecondsText
            onEdited: text => rules.controller.settings.maxIdleSecondsText = text
        }
    }

    // Where this desktop offers it: starting with the session, in the background.
    Panel {
        objectName: "startupPanel"
        visible: rules.startAtLogin !== null && rules.startAtLogin.available
        title: Texts.start_at_login
        subtitle: Texts.start_at_login_subtitle
        spacing: 12
        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Text {
                id: startAtLoginError
                objectName: "startAtLoginError"
                text: rules.startAtLogin ? rules.startAtLogin.errorText : ""
                visible: text !== ""
                color: Theme.systemRed
                font.pixelSize: Theme.callout
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Item { visible: !startAtLoginError.visible; Layout.fillWidth: true }
            NeonSwitch {
                id: startAtLoginSwitch
                objectName: "startAtLoginSwitch"
                checked: rules.startAtLogin !== null && rules.startAtLogin.enabled
                onToggled: { rules.startAtLogin.enabled = checked; checked = Qt.binding(() => rules.startAtLogin.enabled) }
                Accessible.name: Texts.start_at_login
            }
        }
    }

    Panel {
        objectName: "advancedPanel"
        visible: rules.pro
        title: Texts.advanced_rules
        subtitle: Texts.advanced_rules_subtitle
        spacing: 18
        GridLayout {
            columns: rules.editorColumns
            columnSpacing: 18
            rowSpacing: 18
            Layout.fillWidth: true
            RuleEditor {
                objectName: "blockedAppsEditor"
                title: Texts.blocked_apps
                text: rules.controller.settings.blockedAppsText
                onEdited: text => rules.controller.settings.blockedAppsText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
            RuleEditor {
                objectName: "blockedDomainsEditor"
                title: Texts.blocked_domains
                text: rules.controller.settings.blockedDomainsText
                onEdited: text => rules.controller.settings.blockedDomainsText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
            RuleEditor {
                objectName: "allowedAppsEditor"
                title: Texts.allowed_study_apps
                text: rules.controller.settings.allowedStudyAppsText
                onEdited: text => rules.controller.settings.allowedStudyAppsText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
            RuleEditor {
                objectName: "allowedDomainsEditor"
                title: Texts.allowed_study_domains
                subtitle: Texts.allowed_domains_subtitle
                text: rules.controller.settings.allowedStudyDomainsText
                onEdited: text => rules.controller.settings.allowedStudyDomainsText = text
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
        }
    }

    // Site rules apply in the browsers listed as connected here. The line sits in an item of its own
    // so that its wrapping height does not feed back into the column's layout.
    Item {
        Layout.fillWidth: true
        implicitHeight: browserLine.implicitHeight
        StatusLine {
            id: browserLine
            objectName: "browserConnections"
            width: parent.width
            title: Texts.browsers
            value: rules.controller.browsers.browserConnectionText
        }
    }

    SaveReport { id: ownReport; controller: rules.controller }

    // The actions keep to the right; in a narrow window they stack at full width.
    GridLayout {
        id: actions
        objectName: "settingsActions"
        readonly property bool stacked: width < resetButton.implicitWidth + mergeButton.implicitWidth + saveButton.implicitWidth + 2 * columnSpacing
        columns: stacked ? 1 : 4
        columnSpacing: 12
        rowSpacing: 10
        Layout.fillWidth: true
        Item { visible: !actions.stacked; Layout.fillWidth: true }
        GlassButton {
            id: resetButton
            objectName: "resetDefaultsButton"
            text: Texts.reset_defaults
            symbol: "arrow.counterclockwise"
            onClicked: rules.controller.settings.resetDefaultSettings()
            Layout.fillWidth: actions.stacked
        }
        GlassButton {
            id: mergeButton
            objectName: "mergeBlocklistsButton"
            text: Texts.merge_blocklists
            symbol: "plus.rectangle.on.folder"
            onClicked: rules.controller.settings.mergeDefaultBlocklists()
            Layout.fillWidth: actions.stacked
        }
        NeonButton {
            id: saveButton
            objectName: "saveSettingsButton"
            text: Texts.save_settings
            symbol: "checkmark.circle.fill"
            onClicked: rules.saveReport.save()
            Layout.fillWidth: actions.stacked
        }
    }
    SaveFeedback {
        objectName: "saveFeedback"
        report: rules.saveReport
        Layout.alignment: Qt.AlignRight
    }

    // Which Studymoat this is, for a report or a question.
    Text {
        objectName: "versionLine"
        visible: Qt.application.version !== ""
        text: Texts.about_version.arg(Qt.application.version)
        color: Theme.textMuted
        font.pixelSize: Theme.caption
        Layout.alignment: Qt.AlignRight
    }
}
