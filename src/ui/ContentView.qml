import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The root view: the sign-in screen until an access mode is chosen, then the sidebar with the
// sections beside the main area with its command bar and the selected workspace.
Item {
    id: root
    required property GuardController controller
    required property AccountFlows account
    property string selectedSection: "focus"
    readonly property bool signedIn: controller.accessMode !== GuardController.AccessMode.none

    // The product sections in sidebar order.
    readonly property var sections: [
        { section: "focus", titleKey: "focus_title", subtitleKey: "focus_subtitle", icon: "scope" },
        { section: "progress", titleKey: "progress_title", subtitleKey: "progress_subtitle", icon: "figure.run.circle" },
        { section: "coach", titleKey: "ai_coach", subtitleKey: "coach_subtitle", icon: "sparkles" },
        { section: "cards", titleKey: "cards_title", subtitleKey: "cards_subtitle", icon: "rectangle.stack" },
        { section: "plan", titleKey: "plan_title", subtitleKey: "plan_subtitle", icon: "checklist" },
        { section: "rules", titleKey: "rules_title", subtitleKey: "rules_subtitle", icon: "slider.horizontal.3" },
        { section: "activity", titleKey: "activity_title", subtitleKey: "activity_subtitle", icon: "waveform.path.ecg" }
    ]
    readonly property var currentSection: sections.find(s => s.section === selectedSection) || sections[0]

    function t(key) { return L10n.t(key, controller.language) }

    implicitWidth: 1240
    implicitHeight: 820

    AppBackground { anchors.fill: parent }

    Loader {
        id: gate
        objectName: "accessGateLoader"
        active: !root.signedIn
        anchors.fill: parent
        anchors.margins: 34
        anchors.topMargin: 34 + noticeBar.room
        sourceComponent: AccessGate { controller: root.controller; account: root.account }
    }

    RowLayout {
        id: workingLayout
        objectName: "workingLayout"
        visible: root.signedIn
        anchors.fill: parent
        anchors.topMargin: noticeBar.room
        spacing: 0

        // Sidebar.
        Item {
            Layout.preferredWidth: 276
            Layout.fillHeight: true
            Rectangle { anchors.fill: parent; color: Theme.material }
            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 0.5; color: Theme.alpha(Theme.neonPurple, 0.25) }
                    GradientStop { position: 1; color: "transparent" }
                }
            }
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 22
                spacing: 22

                ColumnLayout {
                    spacing: 16
                    RowLayout {
                        spacing: 10
                        Item {
                            Layout.preferredWidth: 46
                            Layout.preferredHeight: 46
                            SoftShadow { color: Theme.alpha(Theme.neonPurple, 0.45); radius: 18; cornerRadius: 18 }
                            Rectangle {
                                anchors.fill: parent
                                radius: 18
                                color: Theme.alpha(Theme.neonPurple, 0.18)
                                border.width: 1
                                border.color: Theme.alpha(Theme.neonPurple, 0.42)
                            }
                            SymbolIcon {
                                anchors.centerIn: parent
                                name: "heart.text.square.fill"
                                size: 19
                                bold: true
                                color: Theme.neonGreen
                            }
                        }
                        ColumnLayout {
                            spacing: 1
                            Text { text: "Studymoat"; color: Theme.textPrimary; font.pixelSize: Theme.title2; font.bold: true }
                            Text { text: root.t("focus_blocker"); color: Theme.textSecondary; font.pixelSize: Theme.caption }
                        }
                    }
                    ModePill { controller: root.controller }
                    LanguageSwitch { controller: root.controller; Layout.fillWidth: true }
                }

                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    Repeater {
                        model: root.sections
                        delegate: SidebarButton {
                            required property var modelData
                            section: modelData.section
                            symbol: modelData.icon
                            title: root.t(modelData.titleKey)
                            isSelected: root.selectedSection === modelData.section
                            onClicked: root.selectedSection = modelData.section
                        }
                    }
                }

                Item { Layout.fillHeight: true }
                AccountStatus { controller: root.controller; account: root.account }
                SidebarStatus { controller: root.controller }
            }
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.alpha(Theme.glassStroke, 0.45)
        }

        // Main area.
        ScrollView {
            id: mainArea
            objectName: "mainArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            ColumnLayout {
                width: mainArea.availableWidth - 60
                x: 30
                y: 30
                spacing: 26

                // Command bar.
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    ColumnLayout {
                        spacing: 4
                        Layout.fillWidth: true
                        Text {
                            objectName: "sectionTitle"
                            text: root.t(root.currentSection.titleKey)
                            color: Theme.textPrimary
                            font.pixelSize: 36
                            font.bold: true
                        }
                        Text {
                            objectName: "sectionSubtitle"
                            text: root.t(root.currentSection.subtitleKey)
                            color: Theme.textSecondary
                            font.pixelSize: Theme.body
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    GlassButton {
                        objectName: "commandSaveSettings"
                        visible: root.selectedSection === "rules"
                        text: root.t("save_settings")
                        symbol: "checkmark.circle"
                        onClicked: root.controller.saveSettings()
                    }
                    GlassButton {
                        objectName: "commandManualLock"
                        text: root.t("manual_lock")
                        symbol: "lock.fill"
                        onClicked: root.controller.lockNow()
                    }
                    GlassButton {
                        objectName: "commandStopGuard"
                        text: root.t("stop_guard")
                        symbol: "power"
                        onClicked: root.controller.stopGuard()
                    }
                }

                Loader {
                    id: workspace
                    objectName: "workspaceLoader"
                    Layout.fillWidth: true
                    sourceComponent: {
                        switch (root.selectedSection) {
                        case "progress": return progressPage
                        case "coach": return coachPage
                        case "cards": return cardsPage
                        case "plan": return planPage
                        case "rules": return rulesPage
                        case "activity": return activityPage
                        default: return focusPage
                        }
                    }
                }
                Item { Layout.preferredHeight: 4 }
            }
        }
    }

    // Above the sign-in screen and the sections alike, which move down to make room: a file can
    // fail before anyone signs in.
    NoticeBar {
        id: noticeBar
        readonly property real room: visible ? height + 12 : 0
        controller: root.controller
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 12
    }

    Component { id: focusPage; FocusDashboard { controller: root.controller } }
    Component { id: progressPage; ProgressWorkspace { controller: root.controller } }
    Component { id: coachPage; CoachWorkspace { controller: root.controller; account: root.account } }
    Component { id: cardsPage; CardsWorkspace { controller: root.controller } }
    Component { id: planPage; PlanWorkspace { controller: root.controller } }
    Component { id: rulesPage; RulesWorkspace { controller: root.controller } }
    Component { id: activityPage; ActivityWorkspace { controller: root.controller } }

    Shortcut {
        sequence: "Ctrl+Shift+S"
        enabled: root.signedIn && root.selectedSection === "rules"
        onActivated: root.controller.saveSettings()
    }
    Shortcut {
        sequence: "Ctrl+L"
        enabled: root.signedIn
        onActivated: root.controller.lockNow()
    }
}
