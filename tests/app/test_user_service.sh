#!/usr/bin/env bash
# The guard as a user service under a real `systemd --user` manager: a launch hands over to the
# service, and a committed session survives what a student would try: kill -9 (fifty times in a row),
# Quit, `systemctl --user stop`, the clock set forward an hour, and the session ending and starting
# again with two launches racing at log-in. The end of the commitment stays what it was throughout.
# Usage: test_user_service.sh STUDYMOAT REGISTER_SCRIPT
set -euo pipefail
studymoat="$1" register="$2"

# The manager needs a /run/systemd/system of its own (the sign that systemd is the init): a private
# mount namespace gives it one without touching the machine's.
if [ -z "${STUDYMOAT_SERVICE_NAMESPACE:-}" ]; then
    [ "$(id -u)" = 0 ] || { echo "SKIP: a private mount namespace needs root"; exit 77; }
    exec env STUDYMOAT_SERVICE_NAMESPACE=1 unshare -m --propagation private bash "${BASH_SOURCE[0]}" "$@"
fi
mount -t tmpfs tmpfs /run/systemd 2>/dev/null || { mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd; }
mkdir -p /run/systemd/system

[ -n "${STUDYMOAT_TEST_DISPLAY:-}" ] || { echo "FAIL: no test display"; exit 1; }
faketime_library="$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1 || true)"
[ -n "$faketime_library" ] || { echo "FAIL: libfaketime is missing"; exit 1; }

work="$(mktemp -d /tmp/studymoat-service.XXXXXX)"
manager=""
forget_seal() {
    local item
    for item in $(gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
                      --method org.freedesktop.Secret.Service.SearchItems \
                      "{'server': 'Studymoat', 'user': 'commitmentSeal'}" 2>/dev/null \
                  | grep -o "/org/freedesktop/secrets/collection/[A-Za-z0-9_/]*"); do
        gdbus call --session --dest org.freedesktop.secrets --object-path "$item" \
            --method org.freedesktop.Secret.Item.Delete >/dev/null 2>&1 || true
    done
}
cleanup() {
    [ -n "$manager" ] && kill -KILL "$manager" 2>/dev/null || true
    pkill -KILL -f "^$studymoat --service" 2>/dev/null || true
    wait 2>/dev/null || true
    # The seal keeps a copy of the running commitment in the test session's keyring, which the
    # other tests share: an app started there later would take that commitment up.
    forget_seal
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$work/manager.log" ] && tail -n 40 "$work/manager.log" | sed 's/^/  manager: /'
    [ -f "$history" ] && tail -n 20 "$history" | sed 's/^/  history: /'
    exit 1
}
trap 'fail "line $LINENO: \"$BASH_COMMAND\" failed"' ERR

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Studymoat" "$XDG_DATA_HOME/Studymoat" "$XDG_CONFIG_HOME/systemd/user/studymoat.service.d"
chmod 700 "$XDG_RUNTIME_DIR"
export DISPLAY="$STUDYMOAT_TEST_DISPLAY"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
data="$XDG_DATA_HOME/Studymoat"
record="$data/commitment.json"
history="$data/activity-history.log"
printf '[General]\naccessMode=guest\n' >"$XDG_CONFIG_HOME/Studymoat/Studymoat.conf"

# The unit as ./run writes it for a build, and the test's own additions: the sanitizers' settings
# (see test_shell_on_desktop.sh), and a wall clock that the test moves while the boot clock runs on.
"$register" "$studymoat"
echo "+0" >"$work/clock-offset"
cat >"$XDG_CONFIG_HOME/systemd/user/studymoat.service.d/test.conf" <<EOF
[Service]
Environment=ASAN_OPTIONS=intercept_strndup=0:detect_leaks=0:verify_asan_link_order=0
Environment=LD_PRELOAD=$faketime_library
Environment=FAKETIME_TIMESTAMP_FILE=$work/clock-offset FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1
EOF

wait_for() { # seconds command...
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.1; done
}
start_manager() {
    /lib/systemd/systemd --user >>"$work/manager.log" 2>&1 &
    manager=$!
    wait_for 20 test -S "$XDG_RUNTIME_DIR/systemd/private" || fail "the user manager did not start"
    wait_for 20 systemctl --user is-system-running --quiet 2>/dev/null \
        || [ "$(systemctl --user is-system-running 2>/dev/null || true)" = degraded ] || true
}
stop_manager() {
    kill -TERM "$manager"
    wait "$manager" 2>/dev/null || true
    manager=""
    rm -f "$XDG_RUNTIME_DIR/systemd/private"
}
main_pid() { systemctl --user show -p MainPID --value studymoat.service 2>/dev/null || echo 0; }
is_active() { [ "$(systemctl --user is-active studymoat.service 2>/dev/null || true)" = active ]; }
running_as_service() { local pid; pid="$(main_pid)"; [ "$pid" != 0 ] && is_active; }
field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p" "$record"; }
history_has() { grep -qF "$1" "$history" 2>/dev/null; }
launch() { # arguments...: a launch as the menu or the autostart entry makes it, which hands over and ends
    ASAN_OPTIONS=intercept_strndup=0:detect_leaks=0 timeout 120 "$studymoat" "$@" >>"$work/launch.log" 2>&1
}

# A committed study session of half an hour, made a minute ago, as the app writes it.
boot_id="$(cat /proc/sys/kernel/random/boot_id)"
uptime_ms="$(awk '{printf "%d", $1 * 1000}' /proc/uptime)"
started="$(date -u -d '-60 seconds' +%Y-%m-%dT%H:%M:%SZ)"
ends="$(date -u -d '+1740 seconds' +%Y-%m-%dT%H:%M:%SZ)"
printf '{"id":"6f1c8a52-63f4-4c55-9b1e-2d8c4f7b0a11","kind":"study","startedAt":"%s","endsAt":"%s","bootId":"%s","bootEnd":%d,"earlyCardsNeeded":0,"earlyCards":[]}' \
    "$started" "$ends" "$boot_id" "$((uptime_ms + 1740000))" >"$record"

start_manager
# A launch from the menu hands over to the service and ends.
launch || fail "the launch did not hand over (exit $?): $(tail -n 5 "$work/launch.log")"
wait_for 30 running_as_service || fail "the service is not running after the launch"
first="$(main_pid)"
tr '\0' ' ' <"/proc/$first/cmdline" | grep -q -- "--service" || fail "the running guard is not the service's"
wait_for 30 history_has "Commitment resumed: blocking stays on until" || fail "the commitment was not resumed"
wait_for 30 grep -q '"mac"' "$record" || fail "the record was not sealed with the key from the credential store"
ends_at="$(field endsAt)"
[ "$ends_at" = "$ends" ] || fail "the end moved from $ends to $ends_at"

# Killed with SIGKILL fifty times in a row, it is back each time within 5 s, with the same end.
slowest=0
for round in $(seq 50); do
    pid="$(main_pid)"
    killed_at="$(date +%s%N)"
    kill -KILL "$pid"
    wait_for 10 bash -c "[ \"\$(systemctl --user show -p MainPID --value studymoat.service)\" != $pid ] && [ \"\$(systemctl --user is-active studymoat.service)\" = active ]" \
        || fail "round $round: not back 10 s after kill -9"
    took=$((($(date +%s%N) - killed_at) / 1000000))
    [ "$took" -gt "$slowest" ] && slowest=$took
done
[ "$slowest" -le 5000 ] || fail "the slowest return after kill -9 took $slowest ms"
[ "$(field endsAt)" = "$ends" ] || fail "the end moved after the kills: $(field endsAt)"
echo "kill -9 x50: back within $slowest ms at the slowest"

# A plain SIGTERM during the commitment is not a quit the user chose: the service comes back.
pid="$(main_pid)"
kill -TERM "$pid"
wait_for 15 bash -c "[ \"\$(systemctl --user show -p MainPID --value studymoat.service)\" != $pid ]" || fail "not back after SIGTERM"
wait_for 15 running_as_service || fail "not active after SIGTERM"

# Stopping the service by hand is refused.
if systemctl --user stop studymoat.service 2>"$work/stop.log"; then fail "systemctl --user stop was not refused"; fi
running_as_service || fail "the service stopped"

# Quit (Ctrl+Q in the window, typed through XTEST as a keyboard types it) is refused and says why.
pid="$(main_pid)"
launch || fail "the second launch did not hand over"
# xdotool walks the whole window tree and fails with BadWindow when a window of another client on the
# shared display goes away under it, so one failed search means nothing.
find_window() {
    local deadline=$((SECONDS + 30)) id
    until id="$(xdotool search --onlyvisible --name '^Studymoat$' 2>/dev/null | head -n 1)" && [ -n "$id" ]; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
    echo "$id"
}
window="$(find_window)" || fail "no window came forward"
timeout 5 xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key --clearmodifiers ctrl+q
wait_for 20 history_has "Quit refused: committed until" || fail "Quit was not refused"
[ "$(main_pid)" = "$pid" ] || fail "the guard quit"

# The wall clock set an hour forward: the commitment neither ends nor changes its end.
echo "+1h" >"$work/clock-offset"
wait_for 30 history_has "The clock was set 60 minutes forward during the commitment" || fail "the clock change was not seen"
sleep 2
running_as_service || fail "the service ended with the clock change"
[ -f "$record" ] || fail "the commitment ended when the clock moved forward"
[ "$(field endsAt)" = "$ends" ] || fail "the end moved with the clock: $(field endsAt)"
# ...and after a kill under the moved clock it is resumed on the boot clock, still running.
kill -KILL "$(main_pid)"
sleep 1.5
wait_for 15 running_as_service || fail "not back after kill -9 with the clock moved"
sleep 2
[ -f "$record" ] || fail "the resumed commitment ended under the moved clock"
echo "+0" >"$work/clock-offset"

# The session ends (the manager stops everything) and starts again: the two autostart entries race.
stop_manager
pgrep -f "^$studymoat --service" >/dev/null && fail "the guard outlived its session"
start_manager
launch --background & first_launch=$!
launch --background & second_launch=$!
wait "$first_launch" || fail "the first launch at log-in failed"
wait "$second_launch" || fail "the second launch at log-in failed"
wait_for 30 running_as_service || fail "the service did not come back at log-in"
sleep 1
count="$(pgrep -c -f "^$studymoat" || true)"
[ "$count" = 1 ] || fail "$count guards run after the racing launches"
[ "$(field endsAt)" = "$ends" ] || fail "the end moved across the session restart: $(field endsAt)"
if grep -q "Unguarded" "$history"; then fail "a gap was noted: $(grep Unguarded "$history" | tail -n 1)"; fi
echo "PASS"
