import QtQuick
import QtQuick.Window
import QtTest
import Studymoat.UI

// The effects as they are drawn: this file runs on an X display with Mesa's OpenGL, where their
// painted images are uploaded and drawn by the scene graph as the app's window draws them.
Rectangle {
    id: stage
    width: 420
    height: 300
    color: "black"

    TestCase {
        name: "Effects"
        when: windowShown

        Component {
            id: shadowComponent
            Item {
                property alias shadow: shadow
                x: 100; y: 100; width: 200; height: 100
                SoftShadow { id: shadow; color: "white"; radius: 24; cornerRadius: 12 }
            }
        }
        Component {
            id: backdropComponent
            Item {
                property alias backdrop: backdrop
                x: 100; y: 100; width: 200; height: 100
                Backdrop {
                    id: backdrop
                    anchors.fill: parent
                    cornerRadius: 12
                    color: "#0000ff"
                    borderWidth: 2
                    borderColor: "#00ff00"
                    shadowColor: "white"; shadowRadius: 24; shadowOffsetY: 6
                }
            }
        }
        Component {
            id: glowComponent
            Item {
                property alias digits: digits
                x: 40; y: 100
                width: digits.width; height: digits.height
                TextGlow { source: digits; color: "#00ff00" }
                Text { id: digits; text: "12:34"; color: "white"; font.pixelSize: 68; font.bold: true }
            }
        }

        // The strongest halo (green where the white text is not) in the columns just before x,
        // across the text's lines.
        function greenBeside(view, x) {
            const image = grabImage(stage)
            let most = 0
            for (let column = Math.round(x) - 8; column <= Math.round(x); column += 2) {
                for (let y = 100; y < 100 + view.digits.height; y += 2) {
                    if (image.red(column, y) === 0)
                        most = Math.max(most, image.green(column, y))
                }
            }
            return most
        }

        // Full under the rectangle, fading beyond its edges, nothing past its reach.
        function test_softShadow() {
            const card = createTemporaryObject(shadowComponent, stage)
            tryVerify(() => grabImage(stage).red(200, 150) > 240, 5000, "no shadow under the rectangle")
            const image = grabImage(stage)
            const inside = image.red(200, 150)
            const edge = image.red(303, 150)
            verify(inside > 240, "inside " + inside)
            verify(edge > 20 && edge < inside - 40, "beside the edge " + edge)
            compare(image.red(340, 150), 0)
            verify(image.red(200, 92) > 0 && image.red(200, 92) < inside)
        }

        // The fill inside the border, the border on the edge, the shadow beyond it and nothing past
        // its reach; a larger item of the same look shows the same picture, stretched.
        function test_backdrop() {
            const card = createTemporaryObject(backdropComponent, stage)
            tryVerify(() => grabImage(stage).blue(200, 150) > 240, 5000, "no fill")
            let image = grabImage(stage)
            compare(image.red(200, 150), 0)
            verify(image.green(200, 100) > 240, "border " + image.green(200, 100))
            verify(image.green(299, 150) > 240, "border " + image.green(299, 150))
            const below = image.red(200, 110 + 100)
            verify(below > 20 && below < 240, "shadow below " + below)
            verify(image.red(200, 96) < below, "the shadow falls down")
            compare(image.red(340, 150), 0)
            compare(image.red(200, 260), 0)

            const id = card.backdrop.effect
            card.width = 300
            card.height = 160
            tryVerify(() => grabImage(stage).blue(380, 240) > 240, 5000, "the fill does not follow the size")
            compare(card.backdrop.effect, id)
            image = grabImage(stage)
            verify(image.green(399, 200) > 240, "border " + image.green(399, 200))
            verify(image.red(410, 200) > 0 && image.red(410, 200) < 240, "shadow beside " + image.red(410, 200))
        }

        // The halo lies around the characters shown, in the halo's colour, and follows a new value.
        function test_textGlowFollowsTheText() {
            const view = createTemporaryObject(glowComponent, stage)
            const right = () => 40 + view.digits.width
            tryVerify(() => greenBeside(view, right() + 2) > 30, 5000, "no halo beside the last digit")
            const wideRight = right()
            compare(greenBeside(view, wideRight + 34), 0)
            compare(grabImage(stage).red(wideRight + 2, 100 + view.digits.height / 2), 0)

            view.digits.text = "12"
            tryVerify(() => right() < wideRight - 80)
            tryVerify(() => greenBeside(view, right() + 2) > 30, 5000, "no halo beside the shorter value")
            compare(greenBeside(view, wideRight + 8), 0)
        }

        // A new value of the clock costs one frame: the halo is laid from kept pieces, so nothing is
        // blurred again and no texture change asks for a frame more.
        function test_aNewValueTakesOneFrame() {
            const view = createTemporaryObject(glowComponent, stage)
            tryVerify(() => greenBeside(view, 40 + view.digits.width + 2) > 30, 5000)
            waitForRendering(stage)
            wait(500)
            let frames = 0
            const count = () => ++frames
            stage.Window.window.frameSwapped.connect(count)
            view.digits.text = "12:35"
            tryVerify(() => frames >= 1, 5000)
            // Any frame the change still asked for would follow at once; a second is plenty.
            wait(1000)
            stage.Window.window.frameSwapped.disconnect(count)
            compare(frames, 1)
        }
    }
}
