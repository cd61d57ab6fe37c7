import QtQuick
import QtQuick.Layouts
import QtTest
import Studymoat.UI

Item {
    id: root
    width: 600
    height: 600

    TestCase {
        name: "SharedWidgets"
        when: windowShown

        Component {
            id: panelComponent
            Panel {
                width: 400
                Rectangle { objectName: "content"; implicitWidth: 100; implicitHeight: 30 }
            }
        }
        Component {
            id: emptyPanelComponent
            Panel {}
        }
        Component {
            id: buttonComponent
            GlassButton { text: "Press me" }
        }

        Component {
            id: barComponent
            NeonProgressBar { width: 500 }
        }

        // Steps the eye follows glide; the fraction of a pixel a running timer adds each second, or
        // even a one-minute session's second, is drawn at once: gliding there would redraw the
        // window many times a second.
        function test_progressBarGlidesOnlyOnVisibleSteps_data() {
            return [
                { tag: "a 25-minute session's second", from: 0.5, to: 0.5 + 1 / 1500, glides: false },
                { tag: "a one-minute session's second", from: 0.5, to: 0.5 + 1 / 60, glides: false },
                { tag: "XP from an answered card", from: 0.2, to: 0.3, glides: true },
                { tag: "a new session", from: 1, to: 0, glides: true },
                { tag: "beyond the ends", from: 0.5, to: 1.5, glides: true }
            ]
        }

        function test_progressBarGlidesOnlyOnVisibleSteps(data) {
            const bar = createTemporaryObject(barComponent, root, { value: data.from })
            const fill = findChild(bar, "progressFill")
            const end = 500 * Math.max(0, Math.min(1, data.to))
            fuzzyCompare(fill.width, 500 * data.from, 0.001)
            bar.value = data.to
            if (data.glides) {
                verify(Math.abs(fill.width - end) > 1, "already at " + fill.width)
                tryVerify(() => Math.abs(fill.width - end) < 0.001)
            } else {
                fuzzyCompare(fill.width, end, 0.001)
            }
        }

        function test_progressBarFollowsItsWidthAtOnce() {
            const bar = createTemporaryObject(barComponent, root, { value: 0.5 })
            bar.width = 300
            fuzzyCompare(findChild(bar, "progressFill").width, 150, 0.001)
        }

        function header(panel) { return findChild(panel, "panelHeader") }

        function test_panelHeader_data() {
            return [
                { tag: "no header", title: "", subtitle: "", header: false, titleShown: false, subtitleShown: false },
                { tag: "subtitle only", title: "", subtitle: "Only this", header: true, titleShown: false, subtitleShown: true },
                { tag: "title only", title: "Cards", subtitle: "", header: true, titleShown: true, subtitleShown: false },
                { tag: "both", title: "Cards", subtitle: "All of them", header: true, titleShown: true, subtitleShown: true }
            ]
        }

        function test_panelHeader(data) {
            const panel = createTemporaryObject(panelComponent, root, { title: data.title, subtitle: data.subtitle })
            waitForRendering(panel)
            compare(header(panel).visible, data.header)
            compare(findChild(panel, "panelTitle").visible, data.titleShown)
            compare(findChild(panel, "panelSubtitle").visible, data.subtitleShown)
            const content = findChild(panel, "content")
            const top = content.mapToItem(panel, 0, 0).y
            // Without a header the content starts right under the top padding.
            if (data.header)
                verify(top > 20 + 3, "content at " + top)
            else
                compare(top, 20)
        }

        function test_longSubtitleWraps() {
            const brief = createTemporaryObject(panelComponent, root, { subtitle: "Short." })
            const tall = createTemporaryObject(panelComponent, root, {
                subtitle: "A subtitle long enough to need several lines in a panel four hundred points wide, "
                          + "so it must wrap instead of being cut off at the edge of the panel." })
            waitForRendering(tall)
            const line = findChild(brief, "panelSubtitle")
            const wrapped = findChild(tall, "panelSubtitle")
            verify(wrapped.lineCount > 1, "lines: " + wrapped.lineCount)
            verify(!wrapped.truncated)
            verify(tall.height > brief.height)
            compare(line.lineCount, 1)
        }

        // The tint runs from purple at the top-left corner through green to nothing at the opposite
        // one, along the diagonal, however the block is shaped: each sample, with the tint over
        // what lies under it, is that of the diagonal gradient.
        function test_panelTintFollowsTheDiagonal_data() {
            return [
                { tag: "wide", width: 540, height: 150 },
                { tag: "tall", width: 150, height: 540 }
            ]
        }

        function test_panelTintFollowsTheDiagonal(data) {
            const w = data.width, h = data.height
            const panel = createTemporaryObject(emptyPanelComponent, root, { x: 30, y: 30, width: w, height: h })
            const tint = findChild(panel, "panelTint")
            verify(tint)
            waitForRendering(panel)
            const tinted = grabImage(root)
            tint.visible = false
            waitForRendering(panel)
            const under = grabImage(root)
            const purple = Theme.neonPurple, green = Theme.neonGreen
            // The diagonal gradient's premultiplied colour at t: 0 at the top-left corner, 1 at the
            // bottom-right one, with stops at 0, 0.5 and 1.
            const diagonal = t => {
                const p = t < 0.5 ? 0.1 * (1 - 2 * t) : 0
                const g = 0.045 * (t < 0.5 ? 2 * t : 2 * (1 - t))
                return { r: p * purple.r + g * green.r, g: p * purple.g + g * green.g, b: p * purple.b + g * green.b, a: p + g }
            }
            let worst = 0
            for (let i = 0; i <= 6; ++i) {
                for (let j = 0; j <= 6; ++j) {
                    // Clear of the rounded corners and the outline.
                    const x = 26 + i * (w - 52) / 6, y = 26 + j * (h - 52) / 6
                    const c = diagonal((x * w + y * h) / (w * w + h * h))
                    const px = Math.round(30 + x), py = Math.round(30 + y)
                    for (const [channel, value] of [["red", c.r], ["green", c.g], ["blue", c.b]]) {
                        const expected = 255 * value + (1 - c.a) * under[channel](px, py)
                        worst = Math.max(worst, Math.abs(tinted[channel](px, py) - expected))
                    }
                }
            }
            verify(worst <= 3, "off by " + worst.toFixed(1) + "/255")
        }

        function test_pressedButtonScalesBack() {
            const button = createTemporaryObject(buttonComponent, root)
            waitForRendering(button)
            mousePress(button)
            tryCompare(button, "scale", 0.985, 1000)
            mouseRelease(button)
            // The ease-out takes 0.12 s; allow for a slow machine's frames.
            tryCompare(button, "scale", 1, 1000)
        }
    }
}
