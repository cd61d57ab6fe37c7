import QtQuick
import QtQuick.Window
import Studymoat.UI

// The main window. Closing it only hides it: the guard keeps running in the status item.
Window {
    id: window
    required property GuardController controller
    required property AccountFlows account
    property QtObject startAtLogin: null
    // The shell sets this for the start and clears it once the first frame is on screen, so that what
    // the first screen does not show is built after it.
    property bool firstFramePending: false

    // The layout wants 1240 x 820 and opens at that size where the screen has room. It may be made much
    // smaller (a tiling desktop's third of a screen): the sections then stack above the workspace and
    // everything scrolls. A small minimum also lets a maximised window fit the screen's available area.
    minimumWidth: 360
    minimumHeight: 420
    width: Math.min(1240, Screen.desktopAvailableWidth)
    height: Math.min(820, Screen.desktopAvailableHeight)
    title: "Studymoat"
    color: Theme.bgBottom

    ContentView {
        anchors.fill: parent
        controller: window.controller
        account: window.account
        startAtLogin: window.startAtLogin
        firstFramePending: window.firstFramePending
    }

    Shortcut {
        sequence: StandardKey.Quit
        context: Qt.ApplicationShortcut
        onActivated: Qt.quit()
    }
}
