// Studymoat focus reporter for GNOME Shell 43 and 44 (classic imports).
const { Gio, GLib, Shell } = imports.gi;

