// For the tests only. A shell without windows starts in the overview, where a new window does not
// take the focus, so the overview is left; and with no input devices nothing can click a window, so
// org.studymoat.TestShell.Activate(pid) puts that process's window in front.
const { Gio } = imports.gi;
const Main = imports.ui.main;

const INTERFACE = `<node>
  <interface name="org.studymoat.TestShell">
    <method name="Activate"><arg type="i" direction="in" name="pid"/><arg type="b" direction="out" name="found"/></method>
  </interface>
</node>`;

class TestShell {
    enable() {
        if (Main.layoutManager._startingUp)
            this._startupId = Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
        else
            Main.overview.hide();
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._object.export(Gio.DBus.session, '/org/studymoat/TestShell');
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.studymoat.TestShell', Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        if (this._startupId)
            Main.layoutManager.disconnect(this._startupId);
        this._startupId = 0;
        Gio.bus_unown_name(this._nameId);
        this._object.unexport();
        this._object = null;
    }

    Activate(pid) {
        for (const actor of global.get_window_actors()) {
            const window = actor.get_meta_window();
            if (window.get_pid() === pid) {
                window.activate(global.get_current_time());
                return true;
            }
        }
        return false;
    }
}

function init() {
    return new TestShell();
}
