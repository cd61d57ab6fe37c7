import QtQuick
import Studymoat.UI
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A choice among a few values shown side by side; `options` holds { label, value } pairs and
// `value` the chosen one. Left and Right move the choice while a segment has the focus.
Rectangle {
    id: control
    property var options: []
    property var value
    property string accessibleName
    property color accent: Theme.neonPurple
    signal activated(var value)

    function choose(index) {
        if (index < 0 || index >= options.length)
            return
        value = options[index].value
        activated(value)
    }
    function chosenIndex() {
        for (let i = 0; i < options.length; ++i)
            if (options[i].value === value)
                return i
        return -1
    }

    implicitWidth: segments.implicitWidth + 6
    implicitHeight: 32
    radius: 10
    color: Theme.glassFill
    border.width: 1
    border.color: Theme.alpha(Theme.glassStroke, 0.65)
    Accessible.role: Accessible.Grouping
    Accessible.name: accessibleName

    RowLayout {
        id: segments
        anchors.fill: parent
        anchors.margins: 3
        spacing: 3
        Repeater {
            id: segmentRepeater
            model: control.options
            delegate: AbstractButton {
                id: segment
                required property var modelData
                required property int index
                readonly property bool selected: control.value === modelData.value
                objectName: control.objectName + "_" + modelData.value
                text: modelData.label
                // The choice lives in `value`; a checkable button would flip its own state on a click.
                checkable: false
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.RadioButton
                Accessible.name: text
                Accessible.checkable: true
                Accessible.checked: selected
                Layout.fillWidth: true
                Layout.fillHeight: true
                leftPadding: 12
                rightPadding: 12
                onClicked: control.choose(index)
                Keys.onLeftPressed: { control.choose(index - 1); segmentAt(index - 1) }
                Keys.onRightPressed: { control.choose(index + 1); segmentAt(index + 1) }
                function segmentAt(i) {
                    const next = segmentRepeater.itemAt(i)
                    if (next)
                        next.forceActiveFocus(Qt.TabFocusReason)
                }
                background: Rectangle {
                    radius: 8
                    color: segment.selected ? Theme.alpha(control.accent, 0.35) : "transparent"
                    border.width: segment.selected ? 1 : 0
                    border.color: Theme.alpha(Theme.glassStroke, 0.75)
                }
                FocusRing { cornerRadius: 8 }
                contentItem: Text {
                    text: segment.text
                    color: segment.selected ? Theme.textPrimary : Theme.textMuted
                    font.pixelSize: Theme.caption
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
