import QtQuick
import QtQuick.Layouts
import Studymoat.UI

// The translucent card every block of a workspace sits in, with an optional header.
Item {
    id: panel
    property string title
    property string subtitle
    default property alias content: body.data
    property alias spacing: body.spacing
    // Escape in a field returns focus here; the ring shows where the keyboard is.
    readonly property bool keyboardSection: true
    // The field that Escape left for this section, while the section has the focus.
    property Item leftField: null
    onActiveFocusChanged: if (!activeFocus) leftField = null
    Keys.onTabPressed: event => { event.accepted = KeyboardFocus.goOnFrom(panel, true) }
    Keys.onBacktabPressed: event => { event.accepted = KeyboardFocus.goOnFrom(panel, false) }

    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 40
    implicitHeight: column.implicitHeight + 40

    // The block's shadows and glass are one picture, a nine-patch shared by every block; the tint and
    // the outline are drawn over it.
    Backdrop {
        anchors.fill: parent
        cornerRadius: 24
        color: Theme.alpha(Theme.material, 0.86)
        shadowColor: Qt.rgba(0, 0, 0, 0.28); shadowRadius: 24; shadowOffsetY: 18
        secondShadowColor: Theme.alpha(Theme.neonPurple, 0.08); secondShadowRadius: 30
    }
    // A tint from the top-left corner, purple to green to nothing along the diagonal.
    // The diagonal gradient's share along the block's longer side is drawn as a gradient
    // of that side, its share across as its middle: a block is far wider than tall (a
    // square one would be off by 10/255 at most, in a tint of a tenth), and a rectangle's
    // gradient keeps no image or texture of the block's size, as a painted canvas would.
    Rectangle {
        id: tint
        objectName: "panelTint"
        anchors.fill: parent
        radius: 24
        readonly property bool wide: width >= height
        // How much of the diagonal runs along the longer side.
        readonly property real along: {
            const w2 = width * width, h2 = height * height
            return w2 + h2 > 0 ? (wide ? w2 : h2) / (w2 + h2) : 1
        }
        // The diagonal's colour at t (0 at the top-left corner, 1 at the opposite one),
        // blended as the painted gradient blends, with its colours premultiplied.
        function at(t) {
            const purple = Theme.neonPurple, green = Theme.neonGreen
            if (t >= 0.5)
                return Theme.alpha(green, 0.045 * 2 * (1 - t))
            const p = 0.1 * (1 - 2 * t), g = 0.045 * 2 * t
            return Qt.rgba((p * purple.r + g * green.r) / (p + g), (p * purple.g + g * green.g) / (p + g),
                           (p * purple.b + g * green.b) / (p + g), p + g)
        }
        gradient: Gradient {
            orientation: tint.wide ? Gradient.Horizontal : Gradient.Vertical
            GradientStop { position: 0; color: tint.at((1 - tint.along) / 2) }
            GradientStop { position: 0.5; color: tint.at(0.5) }
            GradientStop { position: 1; color: tint.at((1 + tint.along) / 2) }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 24
        color: "transparent"
        border.width: 1
        border.color: Theme.alpha(Theme.glassStroke, 0.78)
    }
    FocusRing { shown: panel.activeFocus; cornerRadius: 24 }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        ColumnLayout {
            objectName: "panelHeader"
            visible: panel.title !== "" || panel.subtitle !== ""
            spacing: 3
            Layout.fillWidth: true
            Text {
                objectName: "panelTitle"
                visible: panel.title !== ""
                text: panel.title
                color: Theme.textPrimary
                font.pixelSize: Theme.headline
                font.bold: true
            }
            Text {
                objectName: "panelSubtitle"
                visible: panel.subtitle !== ""
                text: panel.subtitle
                color: Theme.textSecondary
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        ColumnLayout {
            id: body
            spacing: 14
            Layout.fillWidth: true
        }
    }
}
