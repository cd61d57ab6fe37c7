#pragma once

#include "clock.h"
#include "system_interfaces.h"
#include "x11_session.h"

#include <QDBusConnection>

#include <memory>

namespace studymoat {

// Idle time from the session's idle monitor on D-Bus (GNOME's Mutter, or a freedesktop screen
// saver), else from the X server's MIT-SCREEN-SAVER extension, else 0.
class LinuxIdleSource final : public IdleSource
{
public:
    enum class Source { none, mutter, screenSaver, x11 };

    // x11 may be null. A bus that is not connected is never asked.
    LinuxIdleSource(QDBusConnection bus, std::shared_ptr<X11Session> x11, std::shared_ptr<const Clock> clock);

    qint64 idleSeconds() override;

    // Where the last reading came from.
    Source lastSource() const { return m_lastSource; }

    // How long a call may take before the service counts as missing, and how long a missing
    // service is left alone before it is looked for again.
    static constexpr int callTimeoutMilliseconds = 250;
    static constexpr qint64 probeIntervalMilliseconds = 60'000;

private:
    void probe(qint64 now);
    bool hasOwner(const QString &service);
    std::optional<qint64> callMilliseconds(Source source);

    QDBusConnection m_bus;
    std::shared_ptr<X11Session> m_x11;
    std::shared_ptr<const Clock> m_clock;
    Source m_busSource = Source::none;
    bool m_probed = false;
    qint64 m_nextProbe = 0;
    Source m_lastSource = Source::none;
};

} // namespace studymoat
