#include "wayland_idle.h"

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"

#include <algorithm>

namespace studymoat {

WaylandIdleMonitor::WaylandIdleMonitor(std::shared_ptr<WaylandConnection> connection, std::shared_ptr<const Clock> clock)
    : m_connection(std::move(connection))
    , m_clock(std::move(clock))
{
    if (!m_connection || !m_connection->seat())
        return;
    if ((m_notifier = static_cast<ext_idle_notifier_v1 *>(m_connection->bind(&ext_idle_notifier_v1_interface, 1)))) {
        static const ext_idle_notification_v1_listener listener = {
            [](void *data, ext_idle_notification_v1 *) { static_cast<WaylandIdleMonitor *>(data)->idled(); },
            [](void *data, ext_idle_notification_v1 *) { static_cast<WaylandIdleMonitor *>(data)->resumed(); },
        };
        m_notification = ext_idle_notifier_v1_get_idle_notification(m_notifier, notifyAfterMilliseconds, m_connection->seat());
        ext_idle_notification_v1_add_listener(m_notification, &listener, this);
        m_protocol = Protocol::extIdleNotify;
    } else if ((m_kdeIdle = static_cast<org_kde_kwin_idle *>(m_connection->bind(&org_kde_kwin_idle_interface, 1)))) {
        static const org_kde_kwin_idle_timeout_listener listener = {
            [](void *data, org_kde_kwin_idle_timeout *) { static_cast<WaylandIdleMonitor *>(data)->idled(); },
            [](void *data, org_kde_kwin_idle_timeout *) { static_cast<WaylandIdleMonitor *>(data)->resumed(); },
        };
        m_kdeTimeout = org_kde_kwin_idle_get_idle_timeout(m_kdeIdle, m_connection->seat(), notifyAfterMilliseconds);
        org_kde_kwin_idle_timeout_add_listener(m_kdeTimeout, &listener, this);
        m_protocol = Protocol::kdeIdle;
    }
    if (m_protocol != Protocol::none)
        m_connection->dispatch();
}

WaylandIdleMonitor::~WaylandIdleMonitor()
{
    if (m_notification)
        ext_idle_notification_v1_destroy(m_notification);
    if (m_notifier)
        ext_idle_notifier_v1_destroy(m_notifier);
    if (m_kdeTimeout)
        org_kde_kwin_idle_timeout_release(m_kdeTimeout);
    if (m_kdeIdle)
        org_kde_kwin_idle_destroy(m_kdeIdle);
    if (m_connection && !m_connection->isBroken())
        wl_display_flush(m_connection->display());
}

void WaylandIdleMonitor::idled()
{
    // The notification comes once the seat has had no input for the time asked for.
    m_idleSince = m_clock->monotonicMilliseconds() - qint64(notifyAfterMilliseconds);
}

void WaylandIdleMonitor::resumed()
{
    m_idleSince.reset();
}

std::optional<qint64> WaylandIdleMonitor::idleMilliseconds()
{
    if (m_protocol == Protocol::none || !m_connection->dispatch())
        return std::nullopt;
    if (!m_idleSince)
        return 0;
    return std::max<qint64>(0, m_clock->monotonicMilliseconds() - *m_idleSince);
}

} // namespace studymoat
