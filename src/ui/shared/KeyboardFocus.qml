pragma Singleton
import QtQuick

// Keyboard moves shared by the fields and editors.
QtObject {
    // The panel an item sits in: the section a field's Escape returns to.
    function sectionOf(item) {
        for (let p = item ? item.parent : null; p; p = p.parent) {
            if (p.keyboardSection === true)
                return p
        }
        return null
    }

    // Escape leaves a field for its section; the text stays as typed. False when there is no section.
    // The section keeps the field as its place in the Tab order (see goOnFrom).
    function leaveField(field) {
        const section = sectionOf(field)
        if (!section)
            return false
        section.leftField = field
        section.forceActiveFocus(Qt.OtherFocusReason)
        return true
    }

    // Tab or Shift+Tab in a section that a field was left for goes on from that field, as if it still
    // had focus, rather than from wherever the section itself lies in the window. True when handled.
    function goOnFrom(section, forward) {
        const field = section.leftField
        section.leftField = null
        if (!field || !field.visible)
            return false
        moveOn(field, forward)
        return true
    }

    // Tab and Shift+Tab move on from a multi-line editor rather than typing a tab into it.
    function moveOn(item, forward) {
        const next = item.nextItemInFocusChain(forward)
        if (next && next !== item)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
}
