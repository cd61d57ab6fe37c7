#!/bin/sh
# Runs a command with the extension and the host manifests in the system folders the package
# installs them to. It happens in a private mount namespace over copies of those folders, so the
# real system is never changed and other runs see nothing of it.
# Usage: with_installed_extension.sh CHROMIUM_EXTENSION FIREFOX_EXTENSION CHROMIUM_HOST FIREFOX_HOST FIREFOX_POLICIES COMMAND...
set -eu
if [ "$(id -u)" != 0 ]; then
    echo "needs root for a private mount namespace" >&2
    exit 77
fi
if [ -z "${STUDYMOAT_PRIVATE_MOUNTS:-}" ]; then
    STUDYMOAT_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private sh "$0" "$@"
fi
chromium_extension=$1 firefox_extension=$2 chromium_host=$3 firefox_host=$4 firefox_policies=$5
shift 5
stage=$(mktemp -d /tmp/studymoat-system.XXXXXX)
trap 'rm -rf "$stage"' EXIT
mount -t tmpfs -o mode=0755 studymoat-system "$stage"

# shadow FOLDER: from now on FOLDER shows a copy that can be added to.
shadow() {
    copy="$stage/$(printf %s "$1" | tr -c 'A-Za-z0-9\n' _)"
    mkdir -p "$copy"
    if [ ! -d "$1" ]; then
        echo "$1 is missing: is the browser installed?" >&2
        exit 1
    fi
    cp -a "$1/." "$copy/"
    mount --bind "$copy" "$1"
}
shadow /etc/chromium
shadow /usr/share/chromium
shadow /usr/lib/mozilla
shadow "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}"
shadow /usr/share/firefox-esr/distribution

mkdir -p /etc/chromium/native-messaging-hosts /usr/share/chromium/extensions /usr/lib/mozilla/native-messaging-hosts
cp "$chromium_host" /etc/chromium/native-messaging-hosts/
cp -r "$chromium_extension" /usr/share/chromium/extensions/studymoat
cp "$firefox_host" /usr/lib/mozilla/native-messaging-hosts/
cp -r "$firefox_extension" "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/"
cp "$firefox_policies" /usr/share/firefox-esr/distribution/policies.json

status=0
"$@" || status=$?
umount /usr/share/firefox-esr/distribution "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}" /usr/lib/mozilla \
    /usr/share/chromium /etc/chromium
umount "$stage"
exit $status
