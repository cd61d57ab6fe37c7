import QtQuick

// A gradient tint drawn by one precompiled shader (see shaders/tint.frag): nothing is painted by
// script and no image is kept for it. Layers left transparent add nothing.
ShaderEffect {
    property real cornerRadius: 0
    property color startColor: "transparent"
    property color middleColor: "transparent"
    property color endColor: "transparent"
    // A radial glow from the top-leading and from the bottom-trailing corner: its colour holds up to
    // the inner radius and fades out at the outer one.
    property color leadingGlow: "transparent"
    property size leadingGlowRadii: Qt.size(0, 1)
    property color trailingGlow: "transparent"
    property size trailingGlowRadii: Qt.size(0, 1)
    // Transparent at the top, this colour at the bottom.
    property color bottomShade: "transparent"

    readonly property size itemSize: Qt.size(width, height)
    fragmentShader: "qrc:/qt/qml/Studymoat/UI/shaders/tint.frag.qsb"
}
