import QtQuick
import QtQuick.Window

// What a screen reader says without the keyboard going there: a notification that appears anew with
// each message. The platform's bridge reports an accessible notification coming into view, which a
// screen reader reads out at once; a changed name alone is read only on the control in focus. Only
// while the window is active: a student reading in another application hears nothing from here.
Item {
    id: announcer
    objectName: "announcer"
    property string message
    // Every message said, in order, for the interface tests.
    property int count: 0

    // A point in the corner, drawn as nothing: the notification is for the screen reader only.
    width: 1
    height: 1
    visible: false

    Accessible.role: Accessible.Notification
    Accessible.name: message

    function say(text) {
        if (text === "" || !Window.window || !Window.window.active)
            return
        visible = false
        message = text
        visible = true
        ++count
    }
}
