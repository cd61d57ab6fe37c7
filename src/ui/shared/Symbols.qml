pragma Singleton
import QtQuick

// The one table from the symbol names the screens use to glyphs of the built-in icon font.
QtObject {
    readonly property var glyphs: ({
        "arrow.counterclockwise": "\uf053",
        "bolt.fill": "\uea0b",
        "brain.head.profile": "\uea4a",
        "chart.bar": "\ue26b",
        "checklist": "\ue6b1",
        "checkmark.circle": "\ue92d",
        "checkmark.circle.fill": "\ue86c",
        "checkmark.seal": "\ue8e8",
        "checkmark.seal.fill": "\uef76",
        "clock": "\ue8b5",
        "clock.arrow.circlepath": "\ue889",
        "clock.badge.questionmark": "\uf17d",
        "crown.fill": "\uea23",
        "cup.and.saucer.fill": "\ue541",
        "exclamationmark.triangle.fill": "\ue002",
        "figure.run.circle": "\ue566",
        "figure.walk": "\ue536",
        "exclamationmark.triangle.fill": "\ue002",
        "flame": "\uef55",
        "flame.fill": "\uef55",
        "globe": "\ue80b",
        "heart.text.square.fill": "\ueaa2",
        "lock.fill": "\ue897",
        "macwindow": "\ue069",
        "minus": "\ue15b",
        "network": "\ue894",
        "nosign": "\ue14b",
        "person.crop.circle.badge.questionmark": "\ue7ff",
        "play.fill": "\ue037",
        "plus": "\ue145",
        "plus.rectangle.on.folder": "\ue2cc",
        "power": "\ue8ac",
        "rectangle.stack": "\ue41d",
        "rectangle.stack.badge.plus": "\ue02e",
        "scope": "\ue3b4",
        "shield.fill": "\ue9e0",
        "shield.lefthalf.filled": "\ue32a",
        "shuffle": "\ue043",
        "slider.horizontal.3": "\ue429",
        "sparkles": "\ue65f",
        "tag": "\ue892",
        "target": "\ue1b3",
        "timer": "\ue425",
        "trash": "\ue872",
        "wand.and.stars": "\ue663",
        "waveform.path.ecg": "\ue8e1",
        "xmark": "\ue5cd"
    })

    // An unknown name draws nothing rather than a wrong picture.
    function glyph(name) { return glyphs[name] || "" }
}
