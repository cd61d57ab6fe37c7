#!/usr/bin/env bash
# Registers a built studymoat as the user service studymoat.service, so that the user's service manager
# (systemd --user) starts it again when it crashes or is killed; a launch of this build hands over to
# the service. Nothing is done where there is no systemd.
# Usage: register-user-service.sh /path/to/studymoat
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
executable="$(readlink -f "$1")"
command -v systemctl >/dev/null 2>&1 || exit 0
# A unit's command line takes a path with spaces only quoted; the template's line is written for a plain one.
printf '%s' "$executable" | grep -q '^[A-Za-z0-9/._+-]*$' || { echo "register-user-service: $executable needs quoting; not registered" >&2; exit 1; }
units="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user"
mkdir -p "$units"
tmp="$(mktemp "$units/.studymoat.service.XXXXXX")"
sed -e "s|@STUDYMOAT_SERVICE_PROGRAM@|$executable|" "$here/packaging/studymoat.service.in" >"$tmp"
chmod 644 "$tmp"
mv -f "$tmp" "$units/studymoat.service"
# A running manager reads the new unit now; without one it is read at the next log-in.
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/systemd/private" ]; then
    systemctl --user daemon-reload || true
fi
