import QtQuick

// The window's backdrop: a dark diagonal gradient with a purple glow from the top-leading corner and
// a green one from the bottom-trailing corner, darkened towards the bottom, all in one shader pass.
Tint {
    objectName: "appBackground"
    startColor: Theme.bgTop
    middleColor: Theme.bgMiddle
    endColor: Theme.bgBottom
    leadingGlow: Theme.alpha(Theme.neonPurple, 0.34)
    leadingGlowRadii: Qt.size(30, 520)
    trailingGlow: Theme.alpha(Theme.neonGreen, 0.2)
    trailingGlowRadii: Qt.size(40, 600)
    bottomShade: Qt.rgba(0, 0, 0, 0.22)
}
