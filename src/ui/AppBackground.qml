import QtQuick
import QtQuick.Shapes

// The window's backdrop: a dark diagonal gradient with a purple glow from the top-leading corner and
// a green one from the bottom-trailing corner, darkened towards the bottom. Drawn by the scene graph's
// gradient shaders rather than painted into a window-sized image: nothing to paint before the first
// frame, no image of the window's size kept in memory, and a resize costs nothing.
Item {
    id: backdrop

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: backdrop.width; y2: backdrop.height
                GradientStop { position: 0; color: Theme.bgTop }
                GradientStop { position: 0.5; color: Theme.bgMiddle }
                GradientStop { position: 1; color: Theme.bgBottom }
            }
            startX: 0; startY: 0
            PathLine { x: backdrop.width; y: 0 }
            PathLine { x: backdrop.width; y: backdrop.height }
            PathLine { x: 0; y: backdrop.height }
            PathLine { x: 0; y: 0 }
        }
    }

    // Each glow fades out within its own square: nothing beyond it needs blending.
    Shape {
        width: 520
        height: 520
        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: 0; centerY: 0; centerRadius: 520
                focalX: 0; focalY: 0; focalRadius: 30
                GradientStop { position: 0; color: Theme.alpha(Theme.neonPurple, 0.34) }
                GradientStop { position: 1; color: "transparent" }
            }
            startX: 0; startY: 0
            PathLine { x: 520; y: 0 }
            PathLine { x: 520; y: 520 }
            PathLine { x: 0; y: 520 }
            PathLine { x: 0; y: 0 }
        }
    }
    Shape {
        readonly property real reach: 600
        x: backdrop.width - reach
        y: backdrop.height - reach
        width: reach
        height: reach
        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: 600; centerY: 600; centerRadius: 600
                focalX: 600; focalY: 600; focalRadius: 40
                GradientStop { position: 0; color: Theme.alpha(Theme.neonGreen, 0.2) }
                GradientStop { position: 1; color: "transparent" }
            }
            startX: 0; startY: 0
            PathLine { x: 600; y: 0 }
            PathLine { x: 600; y: 600 }
            PathLine { x: 0; y: 600 }
            PathLine { x: 0; y: 0 }
        }
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.22) }
        }
    }
}
