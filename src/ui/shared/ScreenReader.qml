pragma Singleton
import QtQuick

// Saying a message through the window's announcer (see Announcer), from anywhere in the view.
QtObject {
    function say(from, text) {
        for (let p = from; p; p = p.standsFor ? p.standsFor.parent : p.parent) {
            if (p.announcer !== undefined && p.announcer !== null) {
                p.announcer.say(text)
                return
            }
        }
    }
}
