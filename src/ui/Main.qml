import QtQuick
import QtQuick.Window
import Studymoat.UI

// The main window. Closing it only hides it: the guard keeps running in the status item.
Window {
    id: window
    required property GuardController controller
    required property AccountFlows account

    // The layout wants 1240 x 820; on a smaller screen (a 1366 x 768 laptop) the window may shrink to
    // what the screen offers, and the main area scrolls.
    minimumWidth: Math.min(1240, Screen.desktopAvailableWidth)
    minimumHeight: Math.min(820, Screen.desktopAvailableHeight)
    width: minimumWidth
    height: minimumHeight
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
