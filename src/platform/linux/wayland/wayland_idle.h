#pragma once

#include "clock.h"
#include "wayland_connection.h"

#include <memory>
#include <optional>

struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;

namespace studymoat {

// Time since the last input from the compositor's idle notifications: ext-idle-notify-v1, else
// KDE's org_kde_kwin_idle (sway 1.7 has only the latter). The compositor says when the seat has been
// idle for a second and when input resumed; the time in between is counted here.
class WaylandIdleMonitor
{
public:
    enum class Protocol { none, extIdleNotify, kdeIdle };

    WaylandIdleMonitor(std::shared_ptr<WaylandConnection> connection, std::shared_ptr<const Clock> clock);
    ~WaylandIdleMonitor();
    WaylandIdleMonitor(const WaylandIdleMonitor &) = delete;
    WaylandIdleMonitor &operator=(const WaylandIdleMonitor &) = delete;

    // nullopt when the compositor offers neither protocol or has gone away.
    std::optional<qint64> idleMilliseconds();
    Protocol protocol() const { return m_protocol; }

    static constexpr quint32 notifyAfterMilliseconds = 1000;

private:
    void idled();
    void resumed();

    std::shared_ptr<WaylandConnection> m_connection;
    std::shared_ptr<const Clock> m_clock;
    Protocol m_protocol = Protocol::none;
    ext_idle_notifier_v1 *m_notifier = nullptr;
    ext_idle_notification_v1 *m_notification = nullptr;
    org_kde_kwin_idle *m_kdeIdle = nullptr;
    org_kde_kwin_idle_timeout *m_kdeTimeout = nullptr;
    std::optional<qint64> m_idleSince;
};

} // namespace studymoat
