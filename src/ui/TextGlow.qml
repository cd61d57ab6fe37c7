import QtQuick

// A soft halo in one colour around the characters of a text (the big timer's digits), behind it.
// The halo of each character the text may hold is blurred once, at half size, into a kept texture;
// the text's halo is then laid out of those pieces, character by character. A new value only moves
// pieces, so it costs one ordinary frame and no blur: a blur of the live text would run again on
// every change and take a frame more each time.
Item {
    id: glow
    required property Text source
    property color color: "white"
    // How far the halo reaches beyond the characters.
    property real radius: 22
    // The characters halos are kept for; any other character has none.
    property string characters: "0123456789:"
    // A Gaussian whose taps span about three standard deviations.
    readonly property real deviation: (radius + 1) / 3.3333

    anchors.fill: source
    anchors.margins: -radius

    FontMetrics { id: metrics; font: glow.source.font }

    // The characters side by side, far enough apart that their halos do not touch. Only the
    // capture below draws them.
    Row {
        id: strip
        visible: false
        spacing: 2 * glow.radius + 4
        Repeater {
            id: stripCharacters
            model: glow.characters.split("")
            Text {
                required property string modelData
                text: modelData
                font: glow.source.font
                color: "white"
            }
        }
    }
    ShaderEffectSource {
        id: stripShape
        sourceItem: strip
        sourceRect: Qt.rect(-glow.radius, -glow.radius, strip.width + 2 * glow.radius, strip.height + 2 * glow.radius)
        textureSize: Qt.size(Math.max(1, Math.ceil(sourceRect.width / 2)), Math.max(1, Math.ceil(sourceRect.height / 2)))
        smooth: true
        visible: false
    }
    ShaderEffect {
        id: across
        width: stripShape.textureSize.width
        height: stripShape.textureSize.height
        visible: false
        layer.enabled: true
        layer.smooth: true
        property var source: stripShape
        property color color: "white"
        property vector2d texelStep: Qt.vector2d(1 / width, 0)
        property real deviation: glow.deviation / 2
        fragmentShader: "qrc:/qt/qml/Studymoat/UI/shaders/glow_blur.frag.qsb"
    }
    ShaderEffect {
        id: halos
        width: across.width
        height: across.height
        visible: false
        layer.enabled: true
        layer.smooth: true
        property var source: across
        property color color: "white"
        property vector2d texelStep: Qt.vector2d(0, 1 / height)
        property real deviation: glow.deviation / 2
        fragmentShader: "qrc:/qt/qml/Studymoat/UI/shaders/glow_blur.frag.qsb"
    }

    // The text's halo: one kept piece under each character.
    Repeater {
        model: glow.source.text.length
        ShaderEffect {
            required property int index
            readonly property string character: glow.source.text.charAt(index)
            readonly property Item kept: stripCharacters.count, stripCharacters.itemAt(glow.characters.indexOf(character))
            readonly property real advance: metrics.advanceWidth(character)
            visible: kept !== null
            x: metrics.advanceWidth(glow.source.text.substring(0, index))
            width: advance + 2 * glow.radius
            height: glow.height
            property var source: halos
            property color color: glow.color
            property rect region: kept ? Qt.rect(kept.x / stripShape.sourceRect.width, 0,
                                                 width / stripShape.sourceRect.width, 1)
                                       : Qt.rect(0, 0, 0, 0)
            fragmentShader: "qrc:/qt/qml/Studymoat/UI/shaders/glow_tint.frag.qsb"
        }
    }
}
