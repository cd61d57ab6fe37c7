import QtQuick
import QtQuick.Layouts

// The translucent card every block of a workspace sits in, with an optional header.
Item {
    id: panel
    property string title
    property string subtitle
    default property alias content: body.data
    property alias spacing: body.spacing
    // Escape in a field returns focus here; the ring shows where the keyboard is.
    readonly property bool keyboardSection: true

    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 40
    implicitHeight: column.implicitHeight + 40

    // The block's backdrop (shadows, glass, tint, outline) never changes with its contents: it is
    // drawn once into a texture of its own, so a frame draws it as one picture rather than as
    // five translucent layers, most of a frame's cost under a software renderer. The texture is
    // kept only while the block can be seen, so blocks scrolled away or on other workspaces hold
    // no memory.
    readonly property InSight sight: InSight { item: panel }
    Item {
        // As large as the shadows reach, so the texture holds them whole.
        anchors.fill: parent
        anchors.leftMargin: -39; anchors.rightMargin: -39; anchors.topMargin: -39; anchors.bottomMargin: -54
        layer.enabled: panel.sight.layered
        Item {
            x: 39; y: 39
            width: panel.width
            height: panel.height
            SoftShadow { color: Qt.rgba(0, 0, 0, 0.28); radius: 24; offsetY: 18; cornerRadius: 24 }
            SoftShadow { color: Theme.alpha(Theme.neonPurple, 0.08); radius: 30; cornerRadius: 24 }

            Rectangle {
                anchors.fill: parent
                radius: 24
                color: Theme.alpha(Theme.material, 0.86)
            }
            Canvas {
                id: tint
                anchors.fill: parent
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.beginPath()
                    ctx.roundedRect(0, 0, width, height, 24, 24)
                    ctx.clip()
                    const g = ctx.createLinearGradient(0, 0, width, height)
                    g.addColorStop(0, Theme.alpha(Theme.neonPurple, 0.1))
                    g.addColorStop(0.5, Theme.alpha(Theme.neonGreen, 0.045))
                    g.addColorStop(1, "transparent")
                    ctx.fillStyle = g
                    ctx.fillRect(0, 0, width, height)
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 24
                color: "transparent"
                border.width: 1
                border.color: Theme.alpha(Theme.glassStroke, 0.78)
            }
        }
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
