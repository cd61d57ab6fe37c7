// The focus reporter itself, the same for every form of the extension; each form puts its imports
// before it and the shell's entry point after it (scripts/install-gnome-extension.sh joins them).
// Under Wayland no program may ask which window is in front; the shell knows, so this puts the
// focused window's process id, window class and desktop-entry id on the session bus, with a signal
// on every change. Window titles are not exported.
const BUS_NAME = 'org.studymoat.Focus';
const OBJECT_PATH = '/org/studymoat/Focus';
const INTERFACE = `<node>
  <interface name="org.studymoat.Focus">
    <method name="GetFocus">
      <arg type="i" direction="out" name="pid"/>
      <arg type="s" direction="out" name="wmClass"/>
      <arg type="s" direction="out" name="appId"/>
    </method>
    <signal name="FocusChanged">
      <arg type="i" name="pid"/>
      <arg type="s" name="wmClass"/>
      <arg type="s" name="appId"/>
    </signal>
  </interface>
</node>`;

class FocusReporter {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._object.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME, Gio.BusNameOwnerFlags.NONE, null, null);
        this._focusId = global.display.connect('notify::focus-window', () => {
            this._object.emit_signal('FocusChanged', new GLib.Variant('(iss)', this.GetFocus()));
        });
    }

    disable() {
        global.display.disconnect(this._focusId);
        Gio.bus_unown_name(this._nameId);
        this._object.unexport();
        this._object = null;
    }

    GetFocus() {
        const window = global.display.focus_window;
        if (!window)
            return [0, '', ''];
        const app = Shell.WindowTracker.get_default().get_window_app(window);
        // Windows the shell could not match to an entry get a made-up "window:N" id: not an entry.
        const appId = app && !app.get_id().startsWith('window:') ? app.get_id() : '';
        return [Math.max(window.get_pid(), 0), window.get_wm_class() ?? '', appId];
    }
}
