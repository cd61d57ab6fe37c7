import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The focus section: the session timer with start, break and topic, the quick start, the day's
// numbers, the character, the live status and, at the bottom, the quiz beside the plan.
ColumnLayout {
    id: dashboard
    required property GuardController controller
    readonly property color modeColor: Theme.modeColor(controller.session.mode)
    // While the window is making its first picture, the blocks below its first screen (the status
    // strip, the browsers, the quiz and the plan) wait: building and drawing them would delay what
    // the user sees first. They are built as soon as this turns false.
    property bool firstFramePending: false

    spacing: 26

    function focusToBreak(reason) { breakButton.forceActiveFocus(reason) }

    // The first control after signing in is Start Study; while it cannot start (a session runs),
    // the window's own first control is (see ContentView). False then.
    function focusFirst() {
        if (!startButton.enabled)
            return false
        startButton.forceActiveFocus(Qt.OtherFocusReason)
        return true
    }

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
                    text: dashboard.controller.cards.proofPolicyText
                    textColor: Theme.neonGreen
                    color: Theme.alpha(Theme.neonGreen, 0.12)
                    border.color: Theme.alpha(Theme.neonGreen, 0.35)
                }
            }
            Text {
                objectName: "timerTitle"
                text: dashboard.controller.session.primaryTimerTitle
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
                    // Read out with its title; the screen reader's announcements of it come once a
                    // minute (see ContentView), not with every second.
                    Accessible.role: Accessible.StatusBar
                    Accessible.name: dashboard.controller.session.primaryTimerTitle + ": " + text
                    // The clock's seconds ("04:05", "1:02:05"), to tell its one-second steps from jumps.
                    function secondsOf(clock) { return clock.split(":").reduce((total, part) => total * 60 + Number(part), 0) }
                    property real shownSeconds: NaN
                    text: dashboard.controller.session.primaryTimerText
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
                    value: dashboard.controller.session.sessionProgress
                    anchors.fill: parent
                }
            }
            Text {
                objectName: "focusSubtitle"
                text: dashboard.controller.session.focusSubtitle
                // The status line: why a second counts or not. Said when it changes (see ContentView).
                Accessible.role: Accessible.StatusBar
                Accessible.name: text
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
                id: startButton
                objectName: "startStudyButton"
                text: Texts.start_study
                symbol: "play.fill"
                enabled: dashboard.controller.session.canStartStudy
                Layout.fillWidth: true
                // The button turns disabled as the session starts: the focus it had goes on to the next
                // button, with its ring if the keyboard pressed it, rather than falling back to the page.
                property int handOver: -1
                onClicked: {
                    handOver = activeFocus ? (visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason) : -1
                    dashboard.controller.session.startStudy()
                }
                // After the disabled button has given its focus up.
                onEnabledChanged: {
                    if (!enabled && handOver >= 0)
                        Qt.callLater(dashboard.focusToBreak, handOver)
                    handOver = -1
                }
            }
            GlassButton {
                id: breakButton
                objectName: "manualBreakButton"
                text: Texts.manual_break
                symbol: "cup.and.saucer.fill"
                Layout.fillWidth: true
                onClicked: dashboard.controller.session.unlockManualBreak(15)
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                antialiasing: true
                color: Theme.alpha(Theme.glassStroke, 0.5)
            }
            Text {
                text: Texts.current_topic
                color: Theme.textPrimary
                font.pixelSize: Theme.caption
                font.bold: true
                // The field below says it as its name.
                Accessible.ignored: true
            }
            GlassField {
                objectName: "topicField"
                label: Texts.current_topic
                text: dashboard.controller.session.currentStudyTopicText
                placeholderText: Texts.all_topics
                Layout.fillWidth: true
                onTextEdited: dashboard.controller.session.currentStudyTopicText = text
            }
            Text {
                objectName: "readinessText"
                text: dashboard.controller.session.startReadinessText
                color: dashboard.controller.session.startReadinessIsWarning ? Theme.systemRed : Theme.textSecondary
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    QuickStartPanel { controller: dashboard.controller }

    CommitmentPanel { controller: dashboard.controller }

    ColumnGrid {
        maximumColumns: 4
        minimumColumnWidth: 160
        MetricTile {
            objectName: "metricToday"
            title: Texts.today
            value: dashboard.controller.session.todayStudyText
            icon: "clock"
            Layout.preferredWidth: 100
        }
        MetricTile {
            objectName: "metricSessions"
            title: Texts.sessions
            value: String(dashboard.controller.session.completedSessions)
            icon: "checkmark.seal"
            Layout.preferredWidth: 100
        }
        MetricTile {
            objectName: "metricCardProof"
            title: Texts.card_proof
            value: dashboard.controller.cards.proofProgressText
            icon: "checkmark.circle"
            Layout.preferredWidth: 100
        }
        MetricTile {
            objectName: "metricTopicCards"
            title: Texts.topic_cards
            value: String(dashboard.controller.cards.topicCardCount)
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
                    title: Texts.active_app
                    value: dashboard.controller.session.activeAppName
                    icon: "macwindow"
                    Layout.preferredWidth: 100
                }
                StatusChip {
                    objectName: "chipIdle"
                    title: Texts.idle
                    value: dashboard.controller.session.idleText
                    followsOnlyInSight: true
                    icon: "timer"
                    Layout.preferredWidth: 100
                }
                StatusChip {
                    objectName: "chipBlockedApps"
                    title: Texts.blocked_apps
                    value: dashboard.controller.session.blockedAppSummaryText
                    icon: "nosign"
                    Layout.preferredWidth: 100
                }
            }

            // Which running browsers the guard can read tabs of.
            StatusLine {
                objectName: "browserConnections"
                title: Texts.browsers
                value: dashboard.controller.browsers.browserConnectionText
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
        enabled: dashboard.controller.session.canStartStudy
        onActivated: dashboard.controller.session.startStudy()
    }
}
