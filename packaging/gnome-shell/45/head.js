// Studymoat focus reporter for GNOME Shell 45 and later, which loads extensions as ES modules.
// Written from the shell's extension documentation; Debian 12 ships GNOME 43, so this form is untested.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Shell from 'gi://Shell';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

