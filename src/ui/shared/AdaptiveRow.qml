import QtQuick
import QtQuick.Layouts
import Studymoat.UI

// A row of fields and buttons that stays one row while everything fits at its natural width and
// puts them one under another below that, so nothing is squeezed until its label is cut.
GridLayout {
    id: row
    readonly property real naturalWidth: {
        let width = 0, count = 0
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (child.visible) {
                width += child.implicitWidth
                count++
            }
        }
        return width + Math.max(0, count - 1) * columnSpacing
    }
    readonly property int visibleCount: {
        let count = 0
        for (let i = 0; i < children.length; ++i)
            if (children[i].visible)
                count++
        return count
    }
    property bool stacked: false

    // Decided after the layout pass that changed the width: switching the columns inside that pass
    // would be lost by the layouts around this one.
    function decide() { stacked = width < naturalWidth }
    onWidthChanged: Qt.callLater(decide)
    onNaturalWidthChanged: Qt.callLater(decide)
    Component.onCompleted: decide()

    columns: stacked ? 1 : Math.max(1, visibleCount)
    columnSpacing: 10
    rowSpacing: 10
    Layout.fillWidth: true
    // The row takes the width it is given rather than demanding its one-row width: otherwise it could
    // never learn that it has to stack.
    Layout.minimumWidth: 0
}
