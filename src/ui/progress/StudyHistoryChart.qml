import QtQuick
import Studymoat.UI
import QtQuick.Layouts
import QtQuick.Shapes

// Counted study minutes per day as bars, today's in green, with the completed sessions as a line
// over them. The plot takes the focus as one stop: Left and Right (Home, End) or the pointer pick a
// day, whose exact numbers show in words below the plot and are what a screen reader hears.
Panel {
    id: chart
    required property GuardController controller
    property alias dayCount: days.dayCount
    // The day the keyboard or the pointer is on; today when nothing is picked.
    property int currentIndex: days.count - 1
    readonly property Item currentBar: bars.count > currentIndex ? bars.itemAt(currentIndex) : null

    objectName: "studyHistoryPanel"
    title: Texts.study_history
    subtitle: Texts.study_history_subtitle

    StudyHistoryModel {
        id: days
        controller: chart.controller
        onModelReset: chart.currentIndex = count - 1
    }

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        Text {
            objectName: "historySummary"
            text: days.summaryText
            color: Theme.textSecondary
            font.pixelSize: Theme.callout
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        SegmentedSwitch {
            objectName: "historyRange"
            accessibleName: Texts.history_range
            options: [{ label: Texts.history_days_14, value: 14 }, { label: Texts.history_days_30, value: 30 }]
            value: days.dayCount
            onActivated: value => days.dayCount = value
        }
    }

    EmptyState {
        objectName: "historyEmptyState"
        visible: days.isEmpty
        icon: "chart.bar"
        title: Texts.no_study_history
        message: Texts.study_history_message
    }

    Item {
        id: plot
        objectName: "historyPlot"
        visible: !days.isEmpty
        Layout.fillWidth: true
        Layout.preferredHeight: 200
        activeFocusOnTab: visible
        FocusRing { shown: plot.activeFocus; cornerRadius: 10 }
        readonly property real labelHeight: 34
        readonly property real barTop: 18
        readonly property real barBottom: height - labelHeight
        readonly property real slot: days.count > 0 ? width / days.count : width
        readonly property bool hovered: plotHover.hovered
        // Bars end a little below the top, so the highest day keeps room for its line dot.
        function barHeight(minutes) {
            if (days.maxStudyMinutes <= 0 || minutes <= 0)
                return 0
            return Math.max(3, (barBottom - barTop) * minutes / days.maxStudyMinutes)
        }
        // The line peaks below the minutes' scale, so the two are not read as one.
        function lineY(sessions) {
            return days.maxSessions > 0 ? barBottom - (barBottom - barTop) * 0.85 * sessions / days.maxSessions : barBottom
        }

        Accessible.role: Accessible.Chart
        Accessible.name: chart.title
        Accessible.description: chart.currentBar ? chart.currentBar.description : ""

        Keys.onLeftPressed: chart.currentIndex = Math.max(0, chart.currentIndex - 1)
        Keys.onRightPressed: chart.currentIndex = Math.min(days.count - 1, chart.currentIndex + 1)
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Home)
                chart.currentIndex = 0
            else if (event.key === Qt.Key_End)
                chart.currentIndex = days.count - 1
            else
                return
            event.accepted = true
        }

        // The highest day's minutes, so the bars read against a scale.
        Rectangle {
            x: 0
            y: plot.barTop
            width: parent.width
            height: 1
            color: Theme.alpha(Theme.glassStroke, 0.35)
        }
        Text {
            objectName: "historyScale"
            x: 2
            y: plot.barTop - height - 1
            text: days.maxStudyMinutes + " " + Texts.minutes_short
            color: Theme.textMuted
            font.pixelSize: Theme.caption
        }
        Rectangle {
            x: 0
            y: plot.barBottom
            width: parent.width
            height: 1
            color: Theme.alpha(Theme.glassStroke, 0.55)
        }

        Repeater {
            id: bars
            objectName: "historyBars"
            model: days
            delegate: Item {
                id: bar
                required property int index
                required property var studyMinutes
                required property var sessions
                required property bool isToday
                required property string dayLabel
                required property string weekdayLabel
                required property string description
                required property var unguardedMinutes
                readonly property bool current: index === chart.currentIndex
                readonly property real barHeight: plot.barHeight(studyMinutes)
                objectName: "historyBar_" + index
                x: index * plot.slot
                width: plot.slot
                height: plot.height
                Accessible.role: Accessible.ListItem
                Accessible.name: description

                Rectangle {
                    // The picked day's column.
                    visible: bar.current
                    x: 1
                    y: plot.barTop - 4
                    width: parent.width - 2
                    height: plot.barBottom - plot.barTop + 8
                    radius: 6
                    color: Theme.alpha(Theme.textPrimary, plot.activeFocus || plot.hovered ? 0.08 : 0.04)
                    border.width: plot.activeFocus ? 2 : 0
                    border.color: Theme.modeColor(chart.controller.session.mode)
                }
                Shape {
                    id: barShape
                    objectName: "barShape"
                    readonly property real inset: Math.max(1, Math.min(6, bar.width * 0.18))
                    readonly property color fill: bar.isToday ? Theme.neonGreen : Theme.alpha(Theme.neonPurple, 0.72)
                    visible: bar.barHeight > 0
                    anchors.fill: parent
                    ShapePath {
                        strokeWidth: -1
                        fillColor: barShape.fill
                        startX: barShape.inset
                        startY: plot.barBottom
                        PathLine { x: barShape.inset; y: plot.barBottom - bar.barHeight }
                        PathLine { x: bar.width - barShape.inset; y: plot.barBottom - bar.barHeight }
                        PathLine { x: bar.width - barShape.inset; y: plot.barBottom }
                    }
                }
                // A day with time that a commitment went unguarded: a red mark above its column.
                Rectangle {
                    objectName: "unguardedMark"
                    visible: bar.unguardedMinutes > 0
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: plot.barBottom - bar.barHeight - 10
                    width: Math.min(8, bar.width - 2)
                    height: width
                    radius: width / 2
                    color: Theme.systemRed
                }
                Text {
                    objectName: "dayLabel"
                    // With a month shown, every fifth day and today carry their number.
                    visible: days.count <= 14 || bar.isToday || (days.count - 1 - bar.index) % 5 === 0
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: plot.barBottom + 4
                    text: bar.dayLabel
                    color: bar.isToday ? Theme.neonGreen : Theme.textSecondary
                    font.pixelSize: Theme.caption
                    font.bold: bar.isToday
                }
                Text {
                    visible: days.count <= 14
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: plot.barBottom + 18
                    text: bar.weekdayLabel
                    color: Theme.textMuted
                    font.pixelSize: Theme.caption - 1
                }
                HoverHandler {
                    onHoveredChanged: if (hovered) chart.currentIndex = bar.index
                }
                TapHandler { onTapped: { chart.currentIndex = bar.index; plot.forceActiveFocus(Qt.MouseFocusReason) } }
            }
        }

        // Completed sessions, a line through each day's point.
        Shape {
            objectName: "sessionLine"
            anchors.fill: parent
            visible: days.maxSessions > 0
            ShapePath {
                strokeColor: Theme.neonGreenLight
                strokeWidth: 2
                fillColor: "transparent"
                joinStyle: ShapePath.RoundJoin
                PathPolyline {
                    path: {
                        const points = []
                        for (let i = 0; i < bars.count; ++i) {
                            const item = bars.itemAt(i)
                            if (item)
                                points.push(Qt.point(item.x + item.width / 2, plot.lineY(item.sessions)))
                        }
                        return points
                    }
                }
            }
        }
        Repeater {
            model: days
            delegate: Rectangle {
                required property int index
                required property var sessions
                visible: days.maxSessions > 0
                width: 6
                height: 6
                radius: 3
                x: (index + 0.5) * plot.slot - 3
                y: plot.lineY(sessions) - 3
                color: Theme.neonGreenLight
            }
        }

        HoverHandler { id: plotHover }
    }

    // The picked day's exact numbers, in words.
    Text {
        objectName: "historyReadout"
        visible: !days.isEmpty
        text: chart.currentBar ? chart.currentBar.description : ""
        color: Theme.textPrimary
        font.pixelSize: Theme.callout
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    RowLayout {
        visible: !days.isEmpty
        spacing: 16
        RowLayout {
            spacing: 6
            Rectangle { width: 12; height: 12; radius: 3; color: Theme.alpha(Theme.neonPurple, 0.72) }
            Text { text: Texts.study_minutes; color: Theme.textSecondary; font.pixelSize: Theme.caption }
        }
        RowLayout {
            spacing: 6
            Rectangle { width: 12; height: 12; radius: 3; color: Theme.neonGreen }
            Text { text: Texts.today; color: Theme.textSecondary; font.pixelSize: Theme.caption }
        }
        RowLayout {
            spacing: 6
            Rectangle { width: 14; height: 2; color: Theme.neonGreenLight }
            Text { text: Texts.sessions; color: Theme.textSecondary; font.pixelSize: Theme.caption }
        }
    }
}
