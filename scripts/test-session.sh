#!/usr/bin/env bash
# Runs a command (the test runner) inside a throwaway session: its own HOME and XDG folders, so no
# test touches the user's files or settings, and sanitizer settings that turn every finding into a
# failure. Every service the tests need is started here, in this one place, and stopped on exit.
set -euo pipefail

# The whole run gets a private D-Bus session bus of its own (dbus-run-session ends it afterwards).
if [ -z "${STUDYMOAT_TEST_BUS:-}" ]; then
    if command -v dbus-run-session >/dev/null 2>&1; then
        STUDYMOAT_TEST_BUS=1 exec dbus-run-session -- bash "${BASH_SOURCE[0]}" "$@"
    fi
    echo "test-session: dbus-run-session is missing; keyring tests will fail" >&2
fi

work="$(mktemp -d /tmp/studymoat-test.XXXXXX)"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A real Secret Service on that bus: a fresh gnome-keyring whose login keyring is created and
# unlocked with a throwaway password read from standard input, so no unlock prompt can appear.
start_test_keyring() {
    local tries owner=""
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "test-session: no session bus; keyring tests will fail" >&2; return 0; }
    command -v gnome-keyring-daemon >/dev/null 2>&1 || { echo "test-session: gnome-keyring-daemon is missing; keyring tests will fail" >&2; return 0; }
    printf 'studymoat-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >"$work/keyring.log" 2>&1 || true
    for tries in $(seq 100); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && {
            owner=yes
            break
        }
        sleep 0.05
    done
    [ -n "$owner" ] || { echo "test-session: the keyring did not start; keyring tests will fail" >&2; cat "$work/keyring.log" >&2; return 0; }
    # The daemon detaches itself; its pid comes from the bus so that cleanup stops it.
    pids+=("$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/ {print $2}')")
}
start_test_keyring

# One X server with a window manager for the tests that need a desktop. DISPLAY itself stays unset:
# a client that sees it may start services of its own. Tests that need X read STUDYMOAT_TEST_DISPLAY.
unset DISPLAY WAYLAND_DISPLAY
start_test_display() {
    local display_file="$work/xvfb-display" number="" tries
    command -v Xvfb >/dev/null 2>&1 || { echo "test-session: Xvfb is missing; X tests will fail" >&2; return 0; }
    # -displayfd picks a free display and writes its number once the server is ready; -noreset keeps
    # root-window properties and the idle counter when the last client leaves.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$display_file" >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    for tries in $(seq 100); do
        number="$(head -n 1 "$display_file" 2>/dev/null || true)"
        [ -n "$number" ] && break
        sleep 0.05
    done
    if [ -z "$number" ]; then
        echo "test-session: Xvfb did not start; X tests will fail" >&2
        cat "$work/xvfb.log" >&2
        return 0
    fi
    DISPLAY=":$number" openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    for tries in $(seq 100); do
        DISPLAY=":$number" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.05
    done
    export STUDYMOAT_TEST_DISPLAY=":$number"
}
start_test_display

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
export LANG=C.UTF-8 LC_ALL=C.UTF-8

set +e
"$@"
rc=$?
set -e
exit $rc
