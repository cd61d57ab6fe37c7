import QtQuick
import Studymoat.UI

// The window's backdrop: a dark diagonal gradient with a purple glow from the top-leading corner and
// a green one from the bottom-trailing corner, darkened towards the bottom. The gradients are smooth,
// so they are painted at an eighth of the window's width and height and stretched with smoothing: the
// same to the eye, a sixty-fourth of the pixels to paint and to keep, and drawn as one texture each
// frame.
Item {
    id: backdrop

    Canvas {
        id: canvas
        readonly property real reduction: 8
        width: Math.ceil(backdrop.width / reduction)
        height: Math.ceil(backdrop.height / reduction)
        scale: reduction
        transformOrigin: Item.TopLeft
        smooth: true
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        onPaint: {
            const ctx = getContext("2d")
            const w = width, h = height, k = reduction
            ctx.reset()
            let g = ctx.createLinearGradient(0, 0, w, h)
            g.addColorStop(0, Theme.bgTop)
            g.addColorStop(0.5, Theme.bgMiddle)
            g.addColorStop(1, Theme.bgBottom)
            ctx.fillStyle = g
            ctx.fillRect(0, 0, w, h)

            g = ctx.createRadialGradient(0, 0, 30 / k, 0, 0, 520 / k)
            g.addColorStop(0, Theme.alpha(Theme.neonPurple, 0.34))
            g.addColorStop(1, "transparent")
            ctx.fillStyle = g
            ctx.fillRect(0, 0, w, h)

            g = ctx.createRadialGradient(w, h, 40 / k, w, h, 600 / k)
            g.addColorStop(0, Theme.alpha(Theme.neonGreen, 0.2))
            g.addColorStop(1, "transparent")
            ctx.fillStyle = g
            ctx.fillRect(0, 0, w, h)

            g = ctx.createLinearGradient(0, 0, 0, h)
            g.addColorStop(0, "transparent")
            g.addColorStop(1, Qt.rgba(0, 0, 0, 0.22))
            ctx.fillStyle = g
            ctx.fillRect(0, 0, w, h)
        }
    }
}
