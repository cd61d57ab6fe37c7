import QtQuick
import Studymoat.UI

// A symbol of the built-in icon set, sized like the text beside it.
Text {
    property string name
    property int size: Theme.callout
    property bool bold: false

    text: Symbols.glyph(name)
    font.family: Theme.iconFamily
    font.pixelSize: Math.round(size * 1.25)
    font.bold: bold
    color: Theme.textPrimary
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
    // A glyph of the icon font means nothing read aloud; the control beside it carries the name.
    Accessible.ignored: true
}
