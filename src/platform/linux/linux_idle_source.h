#pragma once

#include "clock.h"
#include "system_interfaces.h"
#include "x11_session.h"

#include <QDBusConnection>

#include <memory>

namespace studymoat {

class WaylandIdleMonitor;

// Idle time from GNOME's Mutter idle monitor on D-Bus, else from the Wayland compositor's idle
// notifications, else from a freedesktop screen saver on D-Bus, else from the X server's
// MIT-SCREEN-SAVER extension, else 0.
class LinuxIdleSource final : public IdleSource
{
public:
    enum class Source { none, mutter, wayland, screenSaver, x11 };

    // x11 and wayland may be null. A bus that is not connected is never asked.
    LinuxIdleSource(QDBusConnection bus, std::shared_ptr<X11Session> x11, std::shared_ptr<const Clock> clock,
                    std::shared_ptr<WaylandIdleMonitor> wayland = nullptr);

    qint64 idleSeconds() override;

    // Where the last reading came from.
    Source lastSource() const { return m_lastSource; }

    // How long a call may take before the service counts as missing, and how long a missing
    // service is left alone before it is looked for again.
    static constexpr int callTimeoutMilliseconds = 250;
    static constexpr qint64 probeIntervalMilliseconds = 60'000;

private:
    void probe(qint64 now);
    std::optional<qint64> busSeconds(qint64 now);
    bool hasOwner(const QString &service);
    std::optional<qint64> callMilliseconds(Source source);

    QDBusConnection m_bus;
    std::shared_ptr<X11Session> m_x11;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<WaylandIdleMonitor> m_wayland;
    Source m_busSource = Source::none;
    bool m_probed = false;
    qint64 m_nextProbe = 0;
    Source m_lastSource = Source::none;
};

} // namespace studymoat
