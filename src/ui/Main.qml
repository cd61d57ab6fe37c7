import QtQuick
import QtQuick.Window
import Studymoat.UI

// The main window. Closing it only hides it: the guard keeps running in the status item.
Window {
    id: window
    // All that the window shows. The shell makes it before the window (making the first window
    // waits for the graphics driver) and the window places it in itself.
    required property Item view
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

    Component.onCompleted: {
        view.parent = window.contentItem
        view.anchors.fill = window.contentItem
    }
    Binding {
        target: window.view
        property: "firstFramePending"
        value: window.firstFramePending
    }

    Shortcut {
        sequence: StandardKey.Quit
        context: Qt.ApplicationShortcut
        onActivated: Qt.quit()
    }
}
