import QtQuick
import Studymoat.UI
import QtQuick.Layouts

// The progress section: the character, the lifetime totals and how XP is earned.
ColumnLayout {
    id: workspace
    required property GuardController controller
    readonly property var progress: controller.progress.userProgress

    spacing: 26

    CharacterPanel { controller: workspace.controller }

    ColumnGrid {
        maximumColumns: 4
        minimumColumnWidth: 160
        MetricTile {
            objectName: "tileTotalXP"
            title: Texts.total_xp
            value: String(workspace.progress.totalXP)
            icon: "sparkles"
            Layout.preferredWidth: 100
        }
        MetricTile {
            objectName: "tileTotalFocus"
            title: Texts.total_focus
            value: workspace.controller.progress.totalFocusText
            icon: "timer"
            Layout.preferredWidth: 100
        }
        MetricTile {
            objectName: "tileBestStreak"
            title: Texts.best_streak
            value: String(workspace.progress.longestStreak)
            icon: "flame"
            Layout.preferredWidth: 100
        }
        MetricTile {
            objectName: "tileCardProofs"
            title: Texts.card_proofs
            value: String(workspace.progress.totalCardProofs)
            icon: "checkmark.circle"
            Layout.preferredWidth: 100
        }
    }

    // What the cards' memory says: what is due today, and how well the topic will be recalled.
    StatusLine {
        objectName: "memoryLine"
        title: Texts.memory
        value: workspace.controller.progress.memoryText
    }

    StudyHistoryChart { controller: workspace.controller }

    Panel {
        title: Texts.progression_system
        subtitle: Texts.progression_subtitle
        spacing: 10

        // The values are the fixed awards of the progress rules.
        ProgressRuleRow { objectName: "ruleFocusMinute"; icon: "clock"; title: Texts.focus_minute; value: "+1 XP" }
        ProgressRuleRow { objectName: "ruleCardProof"; icon: "rectangle.stack"; title: Texts.unique_card_proof; value: "+10 XP" }
        ProgressRuleRow { objectName: "ruleSession"; icon: "checkmark.seal"; title: Texts.completed_study_session; value: "+25 XP" }
        ProgressRuleRow { objectName: "rulePlanTask"; icon: "checklist"; title: Texts.manual_plan_task; value: "+3 XP" }
    }
}
