import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The focus section: the session timer with start, break and topic, the quick start, the day's
// numbers, the character, the live status and, at the bottom, the quiz beside the plan.
ColumnLayout {
    id: dashboard
    required property GuardController controller
    readonly property color modeColor: Theme.modeColor(controller.mode)
    // While the window is making its first picture, the blocks below its first screen (the status
    // strip, the browsers, the quiz and the plan) wait: building and drawing them would delay what
    // the user sees first. They are built as soon as this turns false.
    property bool firstFramePending: false

    function t(key) { return L10n.t(key, controller.language) }

    spacing: 26

    // Hero: the timer beside the actions, or above them in a narrow window.
    ColumnGrid {
        id: hero
        minimumColumnWidth: 300
        columnSpacing: 26
        rowSpacing: 18

        ColumnLayout {
            spacing: 18
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            Flow {
                spacing: 10
                Layout.fillWidth: true
                ModePill { controller: dashboard.controller }
                Pill {
                    objectName: "proofPolicyText"
                    text: dashboard.controller.proofPolicyText
                    textColor: Theme.neonGreen
                    color: Theme.alpha(Theme.neonGreen, 0.12)
                    border.color: Theme.alpha(Theme.neonGreen, 0.35)
                }
            }
            Text {
                objectName: "timerTitle"
                text: dashboard.controller.primaryTimerTitle
                color: Theme.textPrimary
                font.pixelSize: Theme.headline
                font.bold: true
            }
            // The clock and its halo are drawn above the window's kept picture (see LivePart).
            LivePart {
                implicitWidth: timerText.implicitWidth
                implicitHeight: timerText.implicitHeight
                TextGlow {
                    source: timerText
                    color: Theme.alpha(dashboard.modeColor, 0.45)
                }
                // The digits are laid twice over their halo: the translucent white over itself reads
                // as the bright, slightly heavier white the timer is drawn in.
                Text {
                    text: timerText.text
                    color: timerText.color
                    font: timerText.font
                    opacity: timerText.opacity
                    transform: timerShift
                }
                Text {
                    id: timerText
                    objectName: "timerText"
                    // The clock's seconds ("04:05", "1:02:05"), to tell its one-second steps from jumps.
                    function secondsOf(clock) { return clock.split(":").reduce((total, part) => total * 60 + Number(part), 0) }
                    property real shownSeconds: NaN
                    text: dashboard.controller.primaryTimerText
                    color: Theme.textPrimary
                    font.pixelSize: 68
                    font.bold: true
                    // A new value rises briefly into place, like a counter turning over, when the
                    // clock jumps (a break begins, the session length changes); the ordinary
                    // one-second step just shows the next value.
                    onTextChanged: {
                        const seconds = secondsOf(timerText.text)
                        if (Math.abs(seconds - shownSeconds) > 1)
                            turnOver.restart()
                        shownSeconds = seconds
                    }
                    Component.onCompleted: shownSeconds = secondsOf(text)
                    ParallelAnimation {
                        id: turnOver
                        objectName: "timerTurnOver"
                        NumberAnimation { target: timerText; property: "opacity"; from: 0.55; to: 1; duration: 180; easing.type: Easing.OutQuad }
                        NumberAnimation { target: timerShift; property: "y"; from: 6; to: 0; duration: 180; easing.type: Easing.OutQuad }
                    }
                    transform: Translate { id: timerShift }
                }
            }
            LivePart {
                Layout.fillWidth: true
                Layout.maximumWidth: 520
                NeonProgressBar {
                    objectName: "sessionProgressBar"
                    value: dashboard.controller.sessionProgress
                    anchors.fill: parent
                }
            }
            Text {
                objectName: "focusSubtitle"
                text: dashboard.controller.focusSubtitle
                color: Theme.textSecondary
                font.pixelSize: Theme.callout
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        ColumnLayout {
            spacing: 10
            Layout.preferredWidth: 280
            Layout.maximumWidth: hero.columns > 1 ? 280 : Number.POSITIVE_INFINITY
            Layout.fillWidth: hero.columns === 1
            Layout.alignment: Qt.AlignTop

            NeonButton {
                objectName: "startStudyButton"
                text: dashboard.t("start_study")
                symbol: "play.fill"
                enabled: dashboard.controller.canStartStudy
                Layout.fillWidth: true
                onClicked: dashboard.controller.startStudy()
            }
            GlassButton {
                objectName: "manualBreakButton"
                text: dashboard.t("manual_break")
                symbol: "cup.and.saucer.fill"
                Layout.fillWidth: true
                onClicked: dashboard.controller.unlockManualBreak(15)
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                antialiasing: true
                color: Theme.alpha(Theme.glassStroke, 0.5)
            }
            Text {
                text: dashboard.t("current_topic")
                color: Theme.textPrimary
                font.pixelSize: Theme.caption
                font.bold: true
            }
            GlassField {
                objectName: "topicField"
                text: dashboard.controller.currentStudyTopicText
                placeholderText: dashboard.t("all_topics")
                Layout.fillWidth: true
                onTextEdited: dashboard.controller.currentStudyTopicText = text
            }
            Text {
                objectName: "readinessText"
                text: dashboard.controller.startReadinessText
                color: dashboard.controller.startReadinessIsWarning ? Theme.systemRed : Theme.textSecondary
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    QuickStartPanel { controller: dashboard.controller }

    ColumnGrid {
        maximumColumns: 4
        minimumColumnWidth: 160
        MetricTile {
            objectName: "metricToday"
            title: dashboard.t("today")
            value: dashboard.controller.todayStudyText
            icon: "clock"
            Layout.preferredWidth: 100
        }
        MetricTile {
            objectName: "metricSessions"
            title: dashboard.t("sessions")
            value: String(dashboard.controller.completedSessions)
            icon: "checkmark.seal"
            Layout.preferredWidth: 100
        }
        MetricTile {
            objectName: "metricCardProof"
            title: dashboard.t("card_proof")
            value: dashboard.controller.proofProgressText
            icon: "checkmark.circle"
            Layout.preferredWidth: 100
        }
        MetricTile {
            objectName: "metricTopicCards"
            title: dashboard.t("topic_cards")
            value: String(dashboard.controller.topicCardCount)
            icon: "tag"
            Layout.preferredWidth: 100
        }
    }

    CharacterPanel { controller: dashboard.controller }

    Loader {
        objectName: "belowFirstScreen"
        active: !dashboard.firstFramePending
        // No spacing is kept for the blocks before they are there.
        visible: item !== null
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            spacing: dashboard.spacing

            // Status strip.
            ColumnGrid {
                maximumColumns: 3
                minimumColumnWidth: 200
                StatusChip {
                    objectName: "chipActiveApp"
                    title: dashboard.t("active_app")
                    value: dashboard.controller.activeAppName
                    icon: "macwindow"
                    Layout.preferredWidth: 100
                }
                StatusChip {
                    objectName: "chipIdle"
                    title: dashboard.t("idle")
                    value: dashboard.controller.idleText
                    followsOnlyInSight: true
                    icon: "timer"
                    Layout.preferredWidth: 100
                }
                StatusChip {
                    objectName: "chipBlockedApps"
                    title: dashboard.t("blocked_apps")
                    value: dashboard.controller.blockedAppSummaryText
                    icon: "nosign"
                    Layout.preferredWidth: 100
                }
            }

            // Which running browsers the guard can read tabs of.
            StatusLine {
                objectName: "browserConnections"
                title: dashboard.t("browsers")
                value: dashboard.controller.browserConnectionText
            }

            ColumnGrid {
                id: lower
                readonly property bool stacked: columns === 1
                minimumColumnWidth: 370
                columnSpacing: 18
                rowSpacing: 18
                QuizPanel {
                    controller: dashboard.controller
                    Layout.alignment: Qt.AlignTop
                }
                PlanPreview {
                    controller: dashboard.controller
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: lower.stacked
                    Layout.maximumWidth: lower.stacked ? Number.POSITIVE_INFINITY : 360
                }
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+S"
        enabled: dashboard.controller.canStartStudy
        onActivated: dashboard.controller.startStudy()
    }
}
