import QtQuick
import QtQuick.Window
import Studymoat.UI

// The main window. Closing it only hides it: the guard keeps running in the status item.
Window {
    id: window
    required property GuardController controller
    required property AccountFlows account

    width: 1240
    height: 820
    minimumWidth: 1240
    minimumHeight: 820
    title: "Studymoat"
    color: Theme.bgBottom

    ContentView {
        anchors.fill: parent
        controller: window.controller
        account: window.account
    }

    Shortcut {
        sequence: StandardKey.Quit
        context: Qt.ApplicationShortcut
        onActivated: Qt.quit()
    }
}
