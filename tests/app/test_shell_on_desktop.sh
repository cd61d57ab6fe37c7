#!/usr/bin/env bash
# The real studymoat on the test X server: it starts with its window, hands over studymoat:// links that
# the desktop opens (xdg-open starts a second studymoat, which passes the link on and ends) and comes
# forward for them, and while locked it asks a blocked program to quit and kills it 5 s later.
# A launch with startup notification (DESKTOP_STARTUP_ID) comes forward as well, and the running
# instance tells the launcher that the launch is done.
# Usage: test_shell_on_desktop.sh STUDYMOAT LINUX_TEST_CHILD REGISTER_SCRIPT STARTUP_NOTIFICATION_WATCHER
set -euo pipefail
studymoat="$1" test_child="$2" register="$3" watcher="$4"

[ -n "${STUDYMOAT_TEST_DISPLAY:-}" ] || { echo "FAIL: no test display"; exit 1; }
export DISPLAY="$STUDYMOAT_TEST_DISPLAY"
unset QT_QPA_PLATFORM # the real xcb platform
# Debian's libxkbcommon-x11 reads a keymap name with strndup past its buffer, which AddressSanitizer's
# strict strndup check reports when Qt connects to an X server; the program's own code stays checked.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:intercept_strndup=0"
# The window's GL and platform plugins are unloaded before the leak check runs at exit, so what they
# keep is reported without a module to blame; the program's own objects are leak-checked in process
# by the other tests.
export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"

work="$(mktemp -d /tmp/studymoat-shell.XXXXXX)"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Other tests run the same program at the same time: under a name of its own, this test's instances
# are the only ones its process counts see.
ln -s "$studymoat" "$work/studymoat"
studymoat="$work/studymoat"
fail() { echo "FAIL: $*"; [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log"; exit 1; }
trap 'fail "line $LINENO: \"$BASH_COMMAND\" failed"' ERR

# A home of its own: the app's files, settings, socket and desktop registration.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Studymoat" "$XDG_DATA_HOME/Studymoat" "$work/bin"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[General]\naccessMode=guest\n' >"$XDG_CONFIG_HOME/Studymoat/Studymoat.conf"
printf '{"blockedApps":["smblocked-e2e"],"blocklistPresetVersion":2}' >"$XDG_DATA_HOME/Studymoat/config.json"
cp "$test_child" "$work/bin/smblocked-e2e"

wait_for() { # seconds command...
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.2; done
}
active_name() { xdotool getactivewindow getwindowname 2>/dev/null || true; }
is_active() { [ "$(active_name)" = "$1" ]; }
# The first window that `xdotool search ARGS...` finds, asked again until one is found. xdotool walks
# the whole window tree and ends with an X error (BadWindow) when a window of any client on the shared
# display goes away under it, so one failed search means nothing.
find_window() { # seconds args...
    local deadline=$((SECONDS + $1)) id; shift
    until id="$(xdotool search "$@" 2>/dev/null | head -n 1)" && [ -n "$id" ]; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
    echo "$id"
}
# Asks the window manager to bring a window to the front; the callers check that it came.
activate() { wait_for 10 timeout 5 xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true; }

"$studymoat" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
window="$(find_window 60 --onlyvisible --name '^Studymoat$')" || fail "no Studymoat window appeared"
wait_for 10 is_active Studymoat || fail "the window did not come to the front at launch (active: $(active_name))"

# A link opened by the desktop reaches the running instance, which comes forward.
"$register" "$studymoat"
xterm -T other-window &
pids+=("$!")
other="$(find_window 20 --name '^other-window$')" || fail "no xterm window"
activate "$other"
wait_for 5 is_active other-window || fail "could not move the focus away"
timeout 30 xdg-open 'studymoat://auth?token=t0k3n&state=not-issued-here' || fail "xdg-open did not complete"
wait_for 10 is_active Studymoat || fail "the window did not come forward for the link (active: $(active_name))"
kill -0 "$app" 2>/dev/null || fail "the first instance ended"
[ "$(pgrep -c -f "^$studymoat\$" || true)" -le 1 ] || fail "a second instance stayed"

# A launcher with startup notification starts Studymoat again: its busy cursor waits for the running
# instance to say the launch is done, and the window comes forward at the time of the launch.
activate "$other"
wait_for 5 is_active other-window || fail "could not move the focus away again"
"$watcher" >"$work/startup.log" 2>&1 &
pids+=("$!")
wait_for 10 grep -q '^time ' "$work/startup.log" || fail "the startup-notification watcher did not start"
launch_id="studymoat-test-launch_TIME$(sed -n 's/^time //p' "$work/startup.log" | head -n 1)"
DESKTOP_STARTUP_ID="$launch_id" timeout 30 "$studymoat" >>"$work/app.log" 2>&1 || fail "the second launch failed"
wait_for 10 grep -qxF "remove: ID=\"$launch_id\"" "$work/startup.log" \
    || fail "the launcher was not told that the launch is done: $(cat "$work/startup.log")"
wait_for 10 is_active Studymoat || fail "the window did not come forward for the launch (active: $(active_name))"

# Locked with Ctrl+L, a blocked program is asked to quit; it ignores that and is killed 5 s later.
# The key is XTEST input, as a keyboard gives it (Qt ignores synthetic key events), so it goes to
# whichever window has the focus: the lock's line in the activity history (written as it happens)
# shows that it arrived, and a key that went elsewhere is pressed again.
locked() { grep -q 'Locked manually\.$' "$XDG_DATA_HOME/Studymoat/activity-history.log" 2>/dev/null; }
for _ in 1 2 3; do
    activate "$window"
    wait_for 5 is_active Studymoat || continue
    xdotool key ctrl+l
    wait_for 5 locked && break
done
locked || fail "Ctrl+L did not lock the guard (active: $(active_name))"
started=$SECONDS
"$work/bin/smblocked-e2e" --ignore-term --note-term >"$work/child.log" 2>&1 &
child=$!
pids+=("$child")
wait_for 10 grep -q term "$work/child.log" || fail "the blocked program was not asked to quit (is the guard locked?)"
asked=$SECONDS
wait_for 15 bash -c "! kill -0 $child 2>/dev/null || [ \"\$(ps -o stat= -p $child)\" = Z ]" \
    || fail "the blocked program was not killed"
killed=$SECONDS
[ $((killed - asked)) -ge 4 ] || fail "killed $((killed - asked)) s after the quit request, before the grace period ended"
echo "asked to quit after $((asked - started)) s, killed $((killed - asked)) s later"

# The end of a session quits the ordinary way, so what is saved on quit gets saved.
kill -TERM "$app"
wait_for 15 bash -c "! kill -0 $app 2>/dev/null" || fail "studymoat did not end on SIGTERM"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "studymoat ended with status $status on SIGTERM instead of quitting"

# Ctrl+Q in the window quits, the window's own way out where no tray offers Quit.
"$studymoat" >>"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
window="$(find_window 60 --onlyvisible --name '^Studymoat$')" || fail "no Studymoat window appeared again"
for _ in 1 2 3; do
    activate "$window"
    wait_for 5 is_active Studymoat || continue
    xdotool key ctrl+q
    wait_for 5 bash -c "! kill -0 $app 2>/dev/null" && break
done
kill -0 "$app" 2>/dev/null && fail "Ctrl+Q did not quit (active: $(active_name))"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "studymoat ended with status $status on Ctrl+Q"
echo PASS
