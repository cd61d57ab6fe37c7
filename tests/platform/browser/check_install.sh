#!/bin/sh
# Installs the browser component into a staging folder and checks that every browser finds what it
# needs where it looks: the host manifests name the installed host and the pinned extension, and the
# extension folders hold a loadable manifest.
# Usage: check_install.sh BUILD_FOLDER CHROMIUM_EXTENSION_ID
set -eu
build=$1 id=$2
# The prefix a package installs to, whatever the build was configured with.
host=/usr/libexec/studymoat/studymoat-browser-host
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$stage$host" ] || fail "no host at $host"
firefox_extensions="$stage/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/tabs@studymoat.app"
for manifest in \
    "$stage/usr/lib/mozilla/native-messaging-hosts/org.studymoat.browser.json" \
    "$stage/etc/chromium/native-messaging-hosts/org.studymoat.browser.json" \
    "$stage/etc/opt/chrome/native-messaging-hosts/org.studymoat.browser.json" \
    "$stage/etc/opt/brave.com/brave/native-messaging-hosts/org.studymoat.browser.json" \
    "$stage/etc/opt/edge/native-messaging-hosts/org.studymoat.browser.json"; do
    [ -f "$manifest" ] || fail "missing $manifest"
    grep -q "\"path\": \"$host\"" "$manifest" || fail "$manifest does not name $host"
    grep -q '"name": "org.studymoat.browser"' "$manifest" || fail "$manifest has another name"
done
grep -q '"allowed_extensions": \["tabs@studymoat.app"\]' "$stage/usr/lib/mozilla/native-messaging-hosts/org.studymoat.browser.json" \
    || fail "the Firefox host manifest does not allow the extension"
grep -q "chrome-extension://$id/" "$stage/etc/chromium/native-messaging-hosts/org.studymoat.browser.json" \
    || fail "the Chromium host manifest does not allow the extension"
for folder in "$stage/usr/share/chromium/extensions/studymoat" "$firefox_extensions"; do
    [ -f "$folder/manifest.json" ] && [ -f "$folder/background.js" ] || fail "incomplete extension in $folder"
done
grep -q '"key"' "$firefox_extensions/manifest.json" && fail "the Firefox manifest carries the Chromium key"
policies="$stage/usr/share/firefox-esr/distribution/policies.json"
[ -f "$policies" ] || fail "no Firefox policies at $policies"
python3 -c 'import json, sys; assert json.load(open(sys.argv[1]))["policies"]["ExtensionSettings"]["tabs@studymoat.app"]["private_browsing"] is True' \
    "$policies" || fail "the Firefox policies do not let the extension into private windows"
grep -q '"service_worker"' "$firefox_extensions/manifest.json" && fail "the Firefox manifest asks for a service worker"

# The id Chromium derives from the key: the first 32 hex digits of its SHA-256, 0-f written as a-p.
key=$(sed -n 's/.*"key": "\([^"]*\)".*/\1/p' "$stage/usr/share/chromium/extensions/studymoat/manifest.json")
derived=$(printf %s "$key" | base64 -d | sha256sum | cut -c1-32 | tr 0-9a-f a-p)
[ "$derived" = "$id" ] || fail "the key gives the id $derived, the manifests allow $id"
echo "browser component installs as expected"
