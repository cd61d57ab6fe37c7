#!/usr/bin/env bash
# Puts Studymoat's GNOME Shell extension (it tells Studymoat which window is in front under Wayland)
# into an extensions folder, in the form the shell loads: 43 and 44 load the classic form, 45 and
# later ES modules. Both forms share one reporter; each adds its imports and its entry point.
# Usage: install-gnome-extension.sh [--form 43|45] [EXTENSIONS_FOLDER]
#   form: default from the installed gnome-shell, else 43
#   folder: default ~/.local/share/gnome-shell/extensions
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source_dir="$here/packaging/gnome-shell"
uuid="focus@studymoat.app"

form=""
if [ "${1:-}" = "--form" ]; then
    form="$2"
    shift 2
fi
if [ -z "$form" ]; then
    major=43
    if command -v gnome-shell >/dev/null 2>&1; then
        version="$(gnome-shell --version 2>/dev/null | grep -o '[0-9][0-9]*' | head -n 1 || true)"
        [ -n "$version" ] && major="$version"
    fi
    form=43
    [ "$major" -ge 45 ] && form=45
fi
case "$form" in
43 | 45) ;;
*) echo "install-gnome-extension.sh: unknown form '$form' (43 or 45)" >&2; exit 2 ;;
esac
target="${1:-${XDG_DATA_HOME:-$HOME/.local/share}/gnome-shell/extensions}/$uuid"

# Replaced whole, so that no file of another form stays behind.
mkdir -p "$(dirname "$target")"
staging="$(mktemp -d "$(dirname "$target")/.$uuid.XXXXXX")"
cp "$source_dir/$form/metadata.json" "$staging/metadata.json"
cat "$source_dir/$form/head.js" "$source_dir/focus-reporter.js" "$source_dir/$form/tail.js" >"$staging/extension.js"
chmod 755 "$staging"
chmod 644 "$staging/metadata.json" "$staging/extension.js"
rm -rf "$target"
mv "$staging" "$target"
