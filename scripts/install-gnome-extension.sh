#!/usr/bin/env bash
# Puts Studymoat's GNOME Shell extension (it tells Studymoat which window is in front under Wayland)
# into an extensions folder, in the form the installed GNOME Shell loads: 43 and 44 load the classic
# form, 45 and later ES modules.
# Usage: install-gnome-extension.sh [EXTENSIONS_FOLDER]   (default: ~/.local/share/gnome-shell/extensions)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
uuid="focus@studymoat.app"
target="${1:-${XDG_DATA_HOME:-$HOME/.local/share}/gnome-shell/extensions}/$uuid"

major=43
if command -v gnome-shell >/dev/null 2>&1; then
    version="$(gnome-shell --version 2>/dev/null | grep -o '[0-9][0-9]*' | head -n 1 || true)"
    [ -n "$version" ] && major="$version"
fi
form=43
[ "$major" -ge 45 ] && form=45

# Replaced whole, so that no file of another form stays behind.
mkdir -p "$(dirname "$target")"
staging="$(mktemp -d "$(dirname "$target")/.$uuid.XXXXXX")"
cp "$here/packaging/gnome-shell/$form/metadata.json" "$here/packaging/gnome-shell/$form/extension.js" "$staging/"
chmod 755 "$staging"
chmod 644 "$staging"/*
rm -rf "$target"
mv "$staging" "$target"
