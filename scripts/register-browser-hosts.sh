#!/usr/bin/env bash
# Tells the user's browsers where this build's browser host is: the host manifests go into the
# per-user folders Chromium and Firefox read. The extension itself is loaded as README.md explains.
# Usage: register-browser-hosts.sh BUILD_FOLDER
set -euo pipefail
manifests="$1/browser/build-manifests"
name=org.studymoat.browser
config="${XDG_CONFIG_HOME:-$HOME/.config}"
install_manifest() {
    mkdir -p "$2"
    install -m 644 "$manifests/$1/$name.json" "$2/$name.json"
}
install_manifest chromium "$config/chromium/NativeMessagingHosts"
install_manifest firefox "$HOME/.mozilla/native-messaging-hosts"
