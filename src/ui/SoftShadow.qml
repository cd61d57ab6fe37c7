import QtQuick

// A blurred shadow of a rounded rectangle, placed behind the item it belongs to. One precompiled
// shader computes the falloff, so nothing is blurred or generated at run time.
ShaderEffect {
    id: shadow
    property real offsetY: 0
    // How far the shadow spreads beyond the rectangle, and how round its corners are.
    property real radius: 0
    property real cornerRadius: radius
    property color color: "white"

    readonly property real reach: radius / 2
    readonly property real corner: Math.max(0, Math.min(cornerRadius, Math.min(parent.width, parent.height) / 2 + reach))
    readonly property real margin: reach + corner
    readonly property real relativeSizeX: (reach + 2 * corner) / width
    readonly property real relativeSizeY: (reach + 2 * corner) / height

    x: -margin
    y: offsetY - margin
    width: parent.width + 2 * margin
    height: parent.height + 2 * margin
    fragmentShader: "qrc:/qt/qml/Studymoat/UI/shaders/soft_shadow.frag.qsb"
}
