import QtQuick
import Studymoat.UI

// A soft halo in one colour around the characters of a text (the big timer's digits), behind it.
// The halo of each character is an image painted once on the CPU and kept, one for each colour;
// the text's halo is laid out of them, character by character.
// A new value only changes which kept images lie where, so it costs one ordinary frame and no blur,
// and the halo needs no program or offscreen pass of its own.
Item {
    id: glow
    required property Text source
    property color color: "white"
    // How far the halo reaches beyond the characters.
    property real radius: 22
    // The characters halos are drawn for; any other character has none.
    property string characters: "0123456789:"
    // A Gaussian whose taps span about three standard deviations.
    readonly property real deviation: (radius + 1) / 3.3333

    anchors.fill: source
    anchors.margins: -radius

    FontMetrics { id: metrics; font: glow.source.font }

    // The images are painted a whole number of pixels beyond the characters, in the colour with its
    // translucency, so the pieces are drawn at full opacity by the same program as other images.
    readonly property int reach: Math.max(0, Math.min(64, Math.round(radius)))
    // A font sized in points is drawn at 96 logical dots per inch.
    readonly property int pixelSize: source.font.pixelSize > 0 ? source.font.pixelSize : Math.round(source.font.pointSize * 4 / 3)
    readonly property string imagePrefix: "halo/" + reach + "/"
        + color.toString().substring(1) + "/" + pixelSize + "/"
        + source.font.weight + "/" + (source.font.italic ? 1 : 0) + "/"
    readonly property string family: encodeURIComponent(source.font.family)

    // The text's halo: one kept image under each character, its pen where the character's is.
    Repeater {
        model: glow.source.text.length
        EffectPicture {
            required property int index
            readonly property string character: glow.source.text.charAt(index)
            visible: glow.characters.indexOf(character) >= 0
            x: metrics.advanceWidth(glow.source.text.substring(0, index)) + glow.radius - glow.reach
            y: glow.radius - glow.reach
            effect: visible ? glow.imagePrefix + character.codePointAt(0) + "/" + glow.family : ""
        }
    }
}
