#!/usr/bin/env bash
# Runs a command inside a headless GNOME Shell (Wayland, with Xwayland) of its own: its own mount
# namespace, system bus, session bus, home and runtime folder, so nothing of the machine or of other
# tests is touched. Studymoat's extension is installed the way ./run installs it, but not enabled;
# a test-only extension leaves the overview the shell starts in, so a new window takes the focus.
# The command gets WAYLAND_DISPLAY, DISPLAY and XAUTHORITY of that shell.
# Usage: run_in_gnome_shell.sh COMMAND...
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
project="$(cd "$here/../../.." && pwd)"

case "${STUDYMOAT_GNOME_STAGE:-}" in
"")
    # The shell would take a leftover /run/systemd for a logind session and die: hide it. Without
    # root, a user namespace grants the mount.
    namespace=(-m)
    [ "$(id -u)" -eq 0 ] || namespace=(-r -m)
    exec env STUDYMOAT_GNOME_STAGE=namespace unshare "${namespace[@]}" --propagation private \
        bash -c 'if [ -d /run/systemd ]; then mount -t tmpfs none /run/systemd || exit 1; fi; exec "$0" "$@"' "${BASH_SOURCE[0]}" "$@"
    ;;
namespace)
    work="$(mktemp -d /tmp/studymoat-gnome.XXXXXX)"
    # A system bus of its own: the shell does not start without one.
    cat >"$work/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow user="*"/><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
    # Not forked off: it stays in this process group, so a test that is stopped takes it along.
    dbus-daemon --config-file="$work/system.conf" --nofork --print-address=3 3>"$work/system-bus.address" &
    system_bus=$!
    trap 'kill $system_bus 2>/dev/null; wait $system_bus 2>/dev/null; [ -n "${STUDYMOAT_GNOME_KEEP:-}" ] || rm -rf "$work"' EXIT
    trap 'exit 143' TERM INT
    for _ in $(seq 100); do
        [ -s "$work/system-bus.address" ] && break
        sleep 0.05
    done
    STUDYMOAT_GNOME_STAGE=session STUDYMOAT_GNOME_WORK="$work" \
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket" \
        dbus-run-session -- "${BASH_SOURCE[0]}" "$@"
    exit $?
    ;;
session)
    work="$STUDYMOAT_GNOME_WORK"
    ;;
esac

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

"$project/scripts/install-gnome-extension.sh"
cp -r "$here/gnome-test-shell@studymoat.test" "$XDG_DATA_HOME/gnome-shell/extensions/"
gsettings set org.gnome.shell disable-user-extensions false
gsettings set org.gnome.shell enabled-extensions "['gnome-test-shell@studymoat.test']"
gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'

shell_pid=""
cleanup() {
    [ -n "$shell_pid" ] && kill "$shell_pid" 2>/dev/null && wait "$shell_pid" 2>/dev/null
    return 0
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    grep -v -e "Gjs-CRITICAL" -e "offending signal" -e "Stack trace" -e "^\s*$" -e "^#[0-9]" "$work/shell.log" | tail -n 40 | sed "s/^/  gnome-shell: /"
    exit 1
}

gnome-shell --headless --wayland --virtual-monitor 1280x800 --wayland-display=wl-studymoat \
    >"$work/shell.log" 2>&1 &
shell_pid=$!
for _ in $(seq 600); do
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Extensions.GetExtensionInfo focus@studymoat.app >/dev/null 2>&1 && break
    kill -0 "$shell_pid" 2>/dev/null || fail "gnome-shell ended"
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/wl-studymoat" ] || fail "no Wayland socket"
export WAYLAND_DISPLAY=wl-studymoat
# Xwayland starts for the first X client; its display number is in the shell's log.
for _ in $(seq 300); do
    display="$(grep -o 'Using public X11 display :[0-9]*' "$work/shell.log" | grep -o ':[0-9]*$' | head -n 1 || true)"
    [ -n "$display" ] && break
    sleep 0.1
done
[ -n "$display" ] || fail "no Xwayland display"
export DISPLAY="$display"
XAUTHORITY="$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n 1 || true)"
export XAUTHORITY

status=0
"$@" || status=$?
[ $status -eq 0 ] || sed 's/^/  gnome-shell: /' "$work/shell.log" | tail -n 20
exit $status
