import QtQuick
import QtQuick.Layouts
import Studymoat.UI

// Equal columns that become fewer as the width shrinks: `minimumColumnWidth` is the narrowest a
// column may be, `maximumColumns` the most there are.
GridLayout {
    id: grid
    property int maximumColumns: 2
    property real minimumColumnWidth: 300

    // Decided after the layout pass that changed the width (see AdaptiveRow).
    function decide() {
        columns = Math.max(1, Math.min(maximumColumns, Math.floor((width + columnSpacing) / (minimumColumnWidth + columnSpacing))))
    }
    onWidthChanged: Qt.callLater(decide)
    onMaximumColumnsChanged: Qt.callLater(decide)
    Component.onCompleted: decide()

    columnSpacing: 12
    rowSpacing: 12
    Layout.fillWidth: true
    Layout.minimumWidth: 0
}
