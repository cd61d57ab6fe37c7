// Loaded into KWin by Studymoat (kwin_front_window.cpp), which fills in its own bus name, object
// path and interface where the numbered placeholders stand. Reports the window that is activated,
// and the one active at load time. KWin 5 names the active window "client"; KWin 6 renamed it to
// "window" (that branch follows KWin 6's documentation).
(function () {
    function report(w) {
        callDBus("%1", "%2", "%3", "Focus",
                 w ? w.pid : 0, w ? String(w.resourceClass) : "", w ? String(w.desktopFileName || "") : "",
                 w ? String(w.caption) : "");
    }
    if (workspace.windowActivated) {
        workspace.windowActivated.connect(report);
        report(workspace.activeWindow);
    } else {
        workspace.clientActivated.connect(report);
        report(workspace.activeClient);
    }
})();
