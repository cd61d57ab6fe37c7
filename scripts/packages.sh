# Debian packages the project needs, and a function that installs the missing ones.
# Sourced by ./run and ./test.

# The QML modules the interface imports at run time.
QML_MODULES=(
    qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-window
    qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
    qml6-module-qtquick-shapes  # the study history chart
)
BUILD_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools
    qcoro-qt6-dev qtkeychain-qt6-dev  # coroutines over Qt replies; the secure credential store
    libxcb1-dev libxcb-screensaver0-dev libxcb-res0-dev  # the active window and the idle time on X11
    libwayland-dev wayland-protocols plasma-wayland-protocols  # Wayland idle and front window: client library, protocol files
    qt6-declarative-dev qt6-declarative-dev-tools  # the Qt Quick interface and its build tools
    fonts-material-design-icons-iconfont  # the icon set built into the app (Apache 2.0)
    qt6-httpserver-dev libqt6sql6-sqlite  # the companion server: its HTTP server and its SQLite database
    libsimdjson-dev  # the strict JSON check in front of every stored-file read
    libssl-dev  # the server's SHA-256 and HMAC; TLS clients of the server load benchmark, against nginx
    "${QML_MODULES[@]}"
)
# Extra packages only the tests need (the throwaway desktop they run in, real peers).
TEST_PACKAGES=(
    dbus gnome-keyring libsecret-1-0  # a private session bus with a real Secret Service for the sign-in tests
    locales-all  # a non-C locale (ru_RU.UTF-8) for the locale-independence tests of the records
    xvfb x11-utils xdotool openbox xterm  # an X server with a window manager, X clients, input events
    qml6-module-qttest  # the interface tests
    trayer  # a system tray host, so the status item can be shown under Xvfb
    procps  # ps and pgrep in the desktop test
    gnome-shell gnome-text-editor xwayland libglib2.0-bin  # a headless GNOME Shell with a Wayland and an X11 window
    evince firefox-esr  # real study programs with their desktop entries, for the built-in study apps
    dpkg-dev lintian appstream desktop-file-utils  # dpkg-shlibdeps for the package dependencies; checks of the Debian packages, their AppStream data and desktop entry
    util-linux adduser python3  # the package test: unshare and setpriv, the server's system user, an HTTP probe
    sway kwin-wayland xwayland  # headless Wayland desktops (wlroots and KDE) with X windows beside them
    foot wtype gnome-text-editor qt6-wayland  # native Wayland windows, and a virtual key press on sway
    chromium  # a real browser for the tab bridge (with firefox-esr above)
    libgl1-mesa-dri  # Mesa's software renderer, for the window benchmark under Xvfb
    at-spi2-core python3 python3-pyatspi  # the accessibility tree read over AT-SPI, as a screen reader reads it
    clang-14 libclang-rt-14-dev libfuzzer-14-dev  # the fuzz targets: clang, its sanitizers and libFuzzer
    nginx openssl exim4-daemon-light  # the server's deployment: TLS in front of it with a throwaway authority, mail through a real MTA
    systemd-container curl ca-certificates  # the README's deployment steps in a container of this machine's Debian, curl as they use it
    postgresql-15 libqt6sql6-psql  # several server processes on one PostgreSQL database: a private cluster and Qt's driver for it
    nodejs  # the card scheduler's reference implementation, installed from the npm registry by its test
    systemd faketime  # a real systemd --user manager for the guard's user service; a wall clock moved under it
)
# Debian's Node.js comes without npm; a Node.js from elsewhere (NodeSource's, say) brings its own,
# and Debian's npm would not install beside it.
if ! command -v npm >/dev/null 2>&1; then
    TEST_PACKAGES+=(npm)
fi
RUN_PACKAGES=(
    libsecret-1-0  # loaded at run time by the credential store to reach the Secret Service
    libxcb1 libxcb-screensaver0 libxcb-res0  # the active window and the idle time on X11
    libwayland-client0  # idle time and the front window from a Wayland compositor
    xdg-utils desktop-file-utils  # registering the studymoat:// sign-in callback with the desktop
    fonts-dejavu-core  # the interface text and its monospaced lines
    libsimdjson14  # the strict JSON check in front of every stored-file read
    "${QML_MODULES[@]}"
)

ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "These Debian packages are missing and this user cannot install them: ${missing[*]}" >&2
            return 1
        fi
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
