import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The four steps from picking a topic to earning a break.
Panel {
    id: quickStart
    required property GuardController controller

    readonly property var steps: [
        { number: "1", titleKey: "quick_step_topic", messageKey: "quick_step_topic_body", icon: "target" },
        { number: "2", titleKey: "quick_step_start", messageKey: "quick_step_start_body", icon: "play.fill" },
        { number: "3", titleKey: "quick_step_focus", messageKey: "quick_step_focus_body", icon: "shield.fill" },
        { number: "4", titleKey: "quick_step_break", messageKey: "quick_step_break_body", icon: "sparkles" }
    ]

    title: Texts.quick_start
    subtitle: Texts.quick_start_subtitle

    ColumnGrid {
        maximumColumns: 4
        minimumColumnWidth: 180
        Repeater {
            model: quickStart.steps
            delegate: QuickStep {
                required property var modelData
                objectName: "quickStep" + modelData.number
                number: modelData.number
                title: Texts[modelData.titleKey]
                message: Texts[modelData.messageKey]
                icon: modelData.icon
                // Equal shares of the row, whatever the texts' lengths.
                Layout.preferredWidth: 100
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
    }
}
