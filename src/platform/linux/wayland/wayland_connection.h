#pragma once

// A Wayland connection of the app's own, beside (and independent of) whatever connection Qt's
// platform plugin uses: Qt 6.4 exposes none of its own, and Qt may well be on X11 via Xwayland.
// Events are read from Qt's event loop through a socket notifier, and on demand before a reading.

#include <QByteArray>
#include <QList>

#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;
class QSocketNotifier;

namespace studymoat {

class WaylandConnection
{
public:
    // nullptr when there is no compositor to connect to. An empty name means none is configured
    // (WAYLAND_DISPLAY unset): then nothing is tried, so a default socket of someone else is never used.
    static std::shared_ptr<WaylandConnection> open(const QByteArray &displayName);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection &) = delete;
    WaylandConnection &operator=(const WaylandConnection &) = delete;

    wl_display *display() const { return m_display; }
    // The first seat, bound at version 1 (all the idle protocols need); nullptr when there is none.
    wl_seat *seat() const { return m_seat; }

    bool offers(const char *interfaceName) const;
    // Binds the first global of that interface at min(offered, maxVersion); nullptr when not offered.
    void *bind(const wl_interface *interface, quint32 maxVersion);

    // Reads and dispatches whatever the compositor sent, without waiting. False once the
    // connection is broken (the compositor went away): then it stays broken.
    bool dispatch();
    // Sends pending requests and waits until the compositor has answered all of them.
    bool roundtrip();
    bool isBroken() const { return m_broken; }

private:
    WaylandConnection() = default;
    void markBroken();

    struct Global
    {
        quint32 name = 0;
        QByteArray interface;
        quint32 version = 0;
    };

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    QList<Global> m_globals;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_broken = false;
};

} // namespace studymoat
