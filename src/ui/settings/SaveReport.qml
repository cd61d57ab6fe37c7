import QtQuick
import Studymoat.UI

// Saves the settings and keeps the outcome for a few seconds, so the Save buttons can show it.
Item {
    id: report
    required property GuardController controller
    property bool shown: false
    property bool failed: false
    property string error
    // Composed here, so a shown outcome follows a switch of the language.
    readonly property string message: failed ? Texts.settings_not_saved.arg(error)
                                             : Texts.settings_saved
    // Long enough to read a short sentence; a failure stays until the next save.
    property int confirmationMs: 4000

    function save() {
        error = controller.settings.saveSettings()
        failed = error !== ""
        shown = true
        if (failed)
            hideTimer.stop()
        else
            hideTimer.restart()
    }

    Timer {
        id: hideTimer
        interval: report.confirmationMs
        onTriggered: report.shown = false
    }
}
