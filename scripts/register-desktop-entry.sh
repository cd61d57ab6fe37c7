#!/usr/bin/env bash
# Registers a built studymoat with the user's desktop: a launcher entry whose Exec is this build, the
# handler of studymoat:// links (the browser sign-in comes back through one), and the icon.
# Usage: register-desktop-entry.sh /path/to/studymoat
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
executable="$(readlink -f "$1")"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
applications="$data/applications"
icons="$data/icons/hicolor/scalable/apps"
mkdir -p "$applications" "$icons"

# The path goes into a desktop entry's Exec line. A plain path stays as it is (some launchers, xdg-open
# among them, cannot read a quoted one); any other is quoted as that format wants.
if printf '%s' "$executable" | grep -q '^[A-Za-z0-9/._+-]*$'; then
    quoted="$executable"
else
    quoted="\"$(printf '%s' "$executable" | sed -e 's/[\\"`$]/\\&/g')\""
fi
entry="$applications/studymoat.desktop"
tmp="$(mktemp "$applications/.studymoat.desktop.XXXXXX")"
# The replacement text is escaped for sed's s command.
replacement="$(printf '%s' "$quoted" | sed -e 's/[\\\/&|]/\\&/g')"
sed -e "s|@STUDYMOAT_EXEC@|$replacement|" "$here/packaging/studymoat.desktop.in" >"$tmp"
chmod 644 "$tmp"
mv -f "$tmp" "$entry"
cp -f "$here/packaging/studymoat.svg" "$icons/studymoat.svg"

if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$applications" 2>/dev/null || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
    xdg-mime default studymoat.desktop x-scheme-handler/studymoat 2>/dev/null || true
fi
