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
