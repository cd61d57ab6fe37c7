#!/usr/bin/env bash
# The Debian packages of the app and of the server, made from the tree the tests were built in: lintian,
# AppStream and desktop-entry checks, then installed with apt, used, and purged again inside a private
# mount namespace whose /usr, /etc and /var are overlays, so the machine itself is never changed.
# usage: test_packages.sh BUILD_DIR
set -euo pipefail
build="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${STUDYMOAT_IN_PACKAGE_NAMESPACE:-}" != 1 ]; then
    work="$(mktemp -d /tmp/studymoat-packages.XXXXXX)"
    trap 'rm -rf "$work"' EXIT
    # As the README says, from another folder: the packages go into the build tree, and nothing into
    # the folder cpack runs in.
    mkdir "$work/cwd"
    (cd "$work/cwd" && cpack -G DEB --config "$build/CPackConfig.cmake") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
    [ -z "$(ls -A "$work/cwd")" ] || fail "cpack left $(ls -A "$work/cwd" | tr '\n' ' ')in the folder it ran in"
    generated() { sed -n "s|^CPack: - package: \(.*/$1_[^/]*\.deb\) generated\.\$|\1|p" "$work/cpack.log"; }
    app_deb="$(generated studymoat)" server_deb="$(generated studymoat-server)"
    [ -f "$app_deb" ] && [ -f "$server_deb" ] && [ "$(cd "$(dirname "$app_deb")" && pwd -P)" = "$(cd "$build" && pwd -P)" ] \
        || { cat "$work/cpack.log" >&2; fail "the packages are not in the build tree"; }

    # No errors and no warnings; what is overridden carries its reason in the override file. It runs
    # beside the installation below.
    lintian --fail-on error,warning "$app_deb" "$server_deb" >"$work/lintian.log" 2>&1 &
    lintian=$!
    mkdir -p "$work/app"
    dpkg-deb -x "$app_deb" "$work/app"
    appstreamcli validate --no-net "$work/app/usr/share/metainfo/org.studymoat.Studymoat.metainfo.xml" \
        || fail "AppStream metadata"
    desktop-file-validate "$work/app/usr/share/applications/studymoat.desktop" || fail "desktop entry"

    # The rest runs as root in a mount namespace of its own.
    export STUDYMOAT_IN_PACKAGE_NAMESPACE=1 STUDYMOAT_PACKAGE_WORK="$work"
    unshare --mount --propagation private -- "$0" "$build" "$app_deb" "$server_deb"
    wait "$lintian" || { cat "$work/lintian.log" >&2; fail "lintian reports problems"; }
    echo "packages: all checks passed"
    exit 0
fi

app_deb="$2" server_deb="$3" work="$STUDYMOAT_PACKAGE_WORK"
for top in usr etc var; do
    mkdir -p "$work/overlay/$top/upper" "$work/overlay/$top/work"
    mount -t overlay overlay -o "lowerdir=/$top,upperdir=$work/overlay/$top/upper,workdir=$work/overlay/$top/work" "/$top"
done

# The files under /usr, /etc and /var/lib, less the package manager's own records and the account files
# that keep the system user.
snapshot() {
    find /usr /etc /var/lib -xdev 2>/dev/null \
        | grep -Ev '^/var/lib/(dpkg|apt|ucf)(/|$)|^/etc/(passwd|group|shadow|gshadow|subuid|subgid)-?$|^/etc/ld\.so\.cache$|^/var/lib/systemd/deb-systemd' \
        | LC_ALL=C sort
}
# What a purge must leave is the overlay's own state before the installation: copies of the packages
# that the machine has (installed, or their settings left) are purged inside the overlay first.
purge_machine_copies() {
    local copies
    # dpkg-query fails for a package it has never seen.
    copies="$({ dpkg-query -W -f='${Package} ${db:Status-Status}\n' studymoat studymoat-server 2>/dev/null || true; } \
        | awk '$2 != "not-installed" { print $1 }')"
    [ -z "$copies" ] || apt-get purge -y -qq $copies >>"$work/machine.log" 2>&1 || { cat "$work/machine.log" >&2; fail "purging the machine's copies"; }
}

export DEBIAN_FRONTEND=noninteractive
# Rebuilding the whole manual-page index is slow and tells nothing here (the overlay keeps it private).
echo 'man-db man-db/auto-update boolean false' | debconf-set-selections
purge_machine_copies
snapshot >"$work/before.txt"
apt-get install -y -qq --no-install-recommends "$app_deb" "$server_deb" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log" >&2; fail "apt-get install"; }

snapshot >"$work/installed.txt"
grep -qx /usr/bin/studymoat-server "$work/installed.txt" || fail "the file list does not see what was installed"

# The app: its files where the desktop looks, and it runs.
for file in /usr/bin/studymoat /usr/share/applications/studymoat.desktop /usr/share/metainfo/org.studymoat.Studymoat.metainfo.xml \
            /usr/share/icons/hicolor/scalable/apps/studymoat.svg /usr/share/man/man1/studymoat.1.gz /usr/share/doc/studymoat/copyright \
            /usr/share/gnome-shell/extensions/focus@studymoat.app/metadata.json /usr/share/gnome-shell/extensions/focus@studymoat.app/extension.js; do
    [ -f "$file" ] || fail "$file is not installed"
done
for size in 16 22 24 32 48 64 128 256 512; do
    [ -f "/usr/share/icons/hicolor/${size}x${size}/apps/studymoat.png" ] || fail "no ${size}px icon"
done
# The browser bridge where the browsers look: each host manifest names the installed helper.
firefox_extensions='/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}'
for manifest in /usr/lib/mozilla/native-messaging-hosts/org.studymoat.browser.json \
                /etc/chromium/native-messaging-hosts/org.studymoat.browser.json; do
    [ -f "$manifest" ] || fail "no browser host manifest $manifest"
    host="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["path"])' "$manifest")"
    [ -x "$host" ] || fail "$manifest names $host, which is not an installed program"
done
[ -f /usr/share/chromium/extensions/studymoat/manifest.json ] || fail "no Chromium extension"
[ -f "$firefox_extensions/tabs@studymoat.app/manifest.json" ] || fail "no Firefox extension"
# Read by Firefox ESR through /usr/lib/firefox-esr/distribution, a link to this folder.
[ -f /usr/share/firefox-esr/distribution/policies.json ] || fail "no Firefox policy for private windows"
# The user service that keeps the installed guard running, for the installed program.
grep -qx 'ExecStart=/usr/bin/studymoat --service' /usr/lib/systemd/user/studymoat.service \
    || fail "no user service for /usr/bin/studymoat"
[ ! -e /etc/opt/chrome/native-messaging-hosts/org.studymoat.browser.json ] || fail "the package writes under /etc/opt"
version="$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/studymoat --version)"
[ "$version" = "studymoat $(dpkg-query -W -f='${Version}' studymoat)" ] || fail "studymoat --version says '$version'"
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/studymoat --help | grep -- '--version' >/dev/null || fail "studymoat --help"
grep -q 'x-scheme-handler/studymoat' /usr/share/applications/studymoat.desktop || fail "no studymoat:// handler"
# The manual page tells of the browser bridge: the helper the manifests name, the manifests and the socket.
manual="$(MANWIDTH=250 man --nh --nj -E UTF-8 -l /usr/share/man/man1/studymoat.1.gz 2>/dev/null | col -b)"
for named in "$host" /etc/chromium/native-messaging-hosts/org.studymoat.browser.json \
             /usr/lib/mozilla/native-messaging-hosts/org.studymoat.browser.json '$XDG_RUNTIME_DIR/studymoat/browsers.sock'; do
    grep -qF -- "$named" <<<"$manual" || fail "studymoat(1) does not name $named"
done

# The window is shown on an X server of its own, without a window manager: on the display the desktop
# tests share it would take their focus, and its end would pull a window from under their searches.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 300); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
if [ -s "$work/display" ]; then
    display=":$(head -n 1 "$work/display")"
    home="$work/home"
    mkdir -p "$home/run" && chmod 700 "$home/run"
    env HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" DISPLAY="$display" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
        /usr/bin/studymoat >"$work/app.log" 2>&1 &
    app=$!
    shown=""
    for _ in $(seq 600); do
        if DISPLAY="$display" xdotool search --onlyvisible --pid "$app" >/dev/null 2>&1; then shown=yes; break; fi
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    [ -n "$shown" ] || { cat "$work/app.log" >&2; fail "the installed studymoat showed no window"; }
else
    cat "$work/xvfb.log" >&2
    fail "Xvfb did not start"
fi

# The server: it tells its version without settings; a system user, its settings readable by its
# group only, a data folder, not enabled.
version="$(/usr/bin/studymoat-server --version)"
[ "$version" = "studymoat-server $(dpkg-query -W -f='${Version}' studymoat-server)" ] || fail "studymoat-server --version says '$version'"
getent passwd studymoat-server >/dev/null || fail "no studymoat-server user"
[ "$(stat -c '%a %U %G' /etc/studymoat-server/server.conf)" = "640 root studymoat-server" ] \
    || fail "server.conf is $(stat -c '%a %U %G' /etc/studymoat-server/server.conf)"
[ "$(stat -c '%U' /var/lib/studymoat-server)" = studymoat-server ] || fail "/var/lib/studymoat-server is not the service's"
grep -qx '/etc/studymoat-server/server.conf' /var/lib/dpkg/info/studymoat-server.conffiles || fail "server.conf is not a conffile"
[ ! -e /etc/systemd/system/multi-user.target.wants/studymoat-server.service ] || fail "the service was enabled on install"
unit=/lib/systemd/system/studymoat-server.service
[ -f "$unit" ] || fail "no systemd unit"
for setting in 'User=studymoat-server' 'NoNewPrivileges=yes' 'ProtectSystem=strict' 'StateDirectory=studymoat-server'; do
    grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
# Run it with the unit's own command line, as the unit's user, on a port of its own.
sed -i 's/^listen=.*/listen=127.0.0.1:0/' /etc/studymoat-server/server.conf
read -r -a command <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
setpriv --reuid studymoat-server --regid studymoat-server --init-groups env ASAN_OPTIONS=detect_leaks=0 \
    "${command[@]}" >"$work/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 300); do
    port="$(sed -n 's|^studymoat-server listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/server.log")"
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.log" >&2; fail "the installed server did not start"; }
answer="$(python3 -c 'import sys, urllib.request, urllib.error
try: urllib.request.urlopen("http://127.0.0.1:%s/api/no-such-route" % sys.argv[1], timeout=10)
except urllib.error.HTTPError as e: print(e.code)' "$port")"
# The backup unit's commands, as its user, while the server runs.
backup_unit=/lib/systemd/system/studymoat-server-backup.service
[ -f "$backup_unit" ] && [ -f /lib/systemd/system/studymoat-server-backup.timer ] || fail "no backup unit and timer"
for step in ExecStartPre ExecStart; do
    line="$(sed -n "s/^$step=//p" "$backup_unit" | sed 's/%%/%/g')"
    setpriv --reuid studymoat-server --regid studymoat-server --init-groups env ASAN_OPTIONS=detect_leaks=0 \
        sh -c "umask 077; exec $line" >>"$work/backup.log" 2>&1 || { cat "$work/backup.log" >&2; fail "the backup unit's $step failed"; }
done
backup="$(find /var/lib/studymoat-server/backups -name 'server-*.sqlite')"
[ "$(printf '%s\n' "$backup" | grep -c .)" = 1 ] || fail "the backup unit made no single copy"
[ "$(stat -c '%a %U' "$backup")" = "600 studymoat-server" ] || fail "the backup is not private to the service"
kill -TERM "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
[ "$answer" = 404 ] || fail "the installed server answered '$answer'"
[ -f /var/lib/studymoat-server/server.sqlite ] || fail "the server kept no database in its state folder"

apt-get purge -y -qq studymoat studymoat-server >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge"; }
snapshot >"$work/after.txt"
if ! diff -u "$work/before.txt" "$work/after.txt" >"$work/left.diff"; then
    cat "$work/left.diff" >&2
    fail "purging left files behind"
fi
getent passwd studymoat-server >/dev/null || fail "the system user went with the purge"

# A machine with a copy of its own (the server package, installed here just now) starts the
# comparison from the same state.
apt-get install -y -qq --no-install-recommends "$server_deb" >"$work/machine.log" 2>&1 \
    || { cat "$work/machine.log" >&2; fail "installing the machine's copy"; }
purge_machine_copies
snapshot >"$work/before-again.txt"
if ! diff -u "$work/before.txt" "$work/before-again.txt" >"$work/left.diff"; then
    cat "$work/left.diff" >&2
    fail "the machine's copy changes what the installation is compared with"
fi
