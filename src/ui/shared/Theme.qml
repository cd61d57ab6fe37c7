pragma Singleton
import QtQuick
import Studymoat.UI

// The palette, the text styles and the shapes every screen shares: deep navy glass with neon accents.
QtObject {
    readonly property color bgTop: Qt.rgba(0.035, 0.041, 0.07, 1)
    readonly property color bgMiddle: Qt.rgba(0.02, 0.018, 0.04, 1)
    readonly property color bgBottom: Qt.rgba(0.005, 0.009, 0.02, 1)
    readonly property color neonPurple: Qt.rgba(0.63, 0.33, 1.0, 1)
    readonly property color neonGreen: Qt.rgba(0.27, 1.0, 0.56, 1)
    readonly property color neonGreenLight: Qt.rgba(0.58, 1.0, 0.76, 1)
    readonly property color glassFill: Qt.rgba(1, 1, 1, 0.07)
    readonly property color glassStroke: Qt.rgba(1, 1, 1, 0.18)
    readonly property color textPrimary: Qt.rgba(1, 1, 1, 0.94)
    readonly property color textMuted: Qt.rgba(1, 1, 1, 0.58)
    // The secondary foreground of texts, and the system red of the locked mode and of warnings.
    readonly property color textSecondary: Qt.rgba(0.92, 0.92, 0.96, 0.6)
    readonly property color systemRed: Qt.rgba(1.0, 0.27, 0.23, 1)
    readonly property color nearlyBlack: Qt.rgba(0.01, 0.02, 0.02, 1)
    // Stand-in for the platform's ultra-thin translucent material.
    readonly property color material: Qt.rgba(0.09, 0.1, 0.16, 0.62)

    // A colour at opacity p: p multiplies the colour's own opacity.
    function alpha(c, p) { return Qt.rgba(c.r, c.g, c.b, c.a * p) }

    // The colour of a controller mode (GuardController.Mode: ready, locked, studying, breakTime).
    function modeColor(mode) {
        switch (mode) {
        case 1: return systemRed
        case 2: return neonPurple
        case 3: return neonGreen
        default: return textMuted
        }
    }

    // The keyboard focus ring follows the current mode; the root view keeps it up to date. It is always
    // opaque so that it stands out from the dark glass by well over 3:1.
    property color focusColor: textPrimary
    function opaque(c) { return Qt.rgba(c.r, c.g, c.b, 1) }

    // Below this width the window shows one column: the sections move above the workspace and rows
    // of panels stack (a tiling desktop's half or third of a screen).
    readonly property int narrowWidth: 900

    // Text styles, in pixels.
    readonly property int caption: 11
    readonly property int callout: 13
    readonly property int body: 14
    readonly property int headline: 14
    readonly property int title3: 18
    readonly property int title2: 21
    readonly property string monospace: Qt.platform.os === "osx" ? "Menlo" : "DejaVu Sans Mono"

    // The built-in icon set's font, known from the start.
    readonly property string iconFamily: IconFont.family
}
