#include "wayland_connection.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <wayland-client.h>

namespace studymoat {

std::shared_ptr<WaylandConnection> WaylandConnection::open(const QByteArray &displayName)
{
    if (displayName.isEmpty())
        return nullptr;
    wl_display *display = wl_display_connect(displayName.constData());
    if (!display)
        return nullptr;
    std::shared_ptr<WaylandConnection> connection(new WaylandConnection());
    connection->m_display = display;
    connection->m_registry = wl_display_get_registry(display);
    static const wl_registry_listener registryListener = {
        [](void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version) {
            static_cast<WaylandConnection *>(data)->m_globals.append({name, QByteArray(interface), version});
        },
        [](void *data, wl_registry *, uint32_t name) {
            static_cast<WaylandConnection *>(data)->m_globals.removeIf([name](const Global &global) { return global.name == name; });
        },
    };
    wl_registry_add_listener(connection->m_registry, &registryListener, connection.get());
    if (wl_display_roundtrip(display) < 0)
        return nullptr;
    connection->m_seat = static_cast<wl_seat *>(connection->bind(&wl_seat_interface, 1));

    connection->m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(display), QSocketNotifier::Read);
    WaylandConnection *self = connection.get();
    QObject::connect(connection->m_notifier.get(), &QSocketNotifier::activated, connection->m_notifier.get(), [self] { self->dispatch(); });
    return connection;
}

WaylandConnection::~WaylandConnection()
{
    m_notifier.reset();
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display)
        wl_display_disconnect(m_display);
}

bool WaylandConnection::offers(const char *interfaceName) const
{
    for (const Global &global : m_globals) {
        if (global.interface == interfaceName)
            return true;
    }
    return false;
}

void *WaylandConnection::bind(const wl_interface *interface, quint32 maxVersion)
{
    for (const Global &global : m_globals) {
        if (global.interface == interface->name)
            return wl_registry_bind(m_registry, global.name, interface, std::min(global.version, maxVersion));
    }
    return nullptr;
}

void WaylandConnection::markBroken()
{
    if (m_broken)
        return;
    m_broken = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
}

bool WaylandConnection::dispatch()
{
    if (m_broken)
        return false;
    // Queued events first; then read what the socket has, without blocking.
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0) {
            markBroken();
            return false;
        }
    }
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(m_display);
        markBroken();
        return false;
    }
    pollfd descriptor{wl_display_get_fd(m_display), POLLIN, 0};
    if (::poll(&descriptor, 1, 0) > 0) {
        if (wl_display_read_events(m_display) < 0) {
            markBroken();
            return false;
        }
    } else {
        wl_display_cancel_read(m_display);
    }
    if (wl_display_dispatch_pending(m_display) < 0) {
        markBroken();
        return false;
    }
    return true;
}

bool WaylandConnection::roundtrip()
{
    if (m_broken)
        return false;
    if (wl_display_roundtrip(m_display) < 0) {
        markBroken();
        return false;
    }
    return true;
}

} // namespace studymoat
