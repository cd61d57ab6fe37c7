#include "linux_idle_source.h"

#include "wayland_idle.h"

#include <QDBusMessage>

#include <limits>
namespace studymoat {

namespace {

struct BusMethod
{
    const char *service;
    const char *path;
    const char *interface;
    const char *method;
};

const BusMethod &methodFor(LinuxIdleSource::Source source)
{
    static const BusMethod mutter{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                  "org.gnome.Mutter.IdleMonitor", "GetIdletime"};
    static const BusMethod screenSaver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                       "org.freedesktop.ScreenSaver", "GetSessionIdleTime"};
    return source == LinuxIdleSource::Source::mutter ? mutter : screenSaver;
}

} // namespace

LinuxIdleSource::LinuxIdleSource(QDBusConnection bus, std::shared_ptr<X11Session> x11, std::shared_ptr<const Clock> clock,
                                 std::shared_ptr<WaylandIdleMonitor> wayland)
    : m_bus(std::move(bus))
    , m_x11(std::move(x11))
    , m_clock(std::move(clock))
    , m_wayland(std::move(wayland))
{
}

bool LinuxIdleSource::hasOwner(const QString &service)
{
    // Asked of the bus itself, so that a service that can be started on demand is not started.
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    message << service;
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, callTimeoutMilliseconds);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().first().toBool();
}

std::optional<qint64> LinuxIdleSource::callMilliseconds(Source source)
{
    const BusMethod &method = methodFor(source);
    const QDBusMessage message =
        QDBusMessage::createMethodCall(QString::fromLatin1(method.service), QString::fromLatin1(method.path),
                                       QString::fromLatin1(method.interface), QString::fromLatin1(method.method));
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, callTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    bool ok = false;
    // Mutter answers in milliseconds (uint64). The screen-saver call is read as milliseconds too, as
    // the desktop that answers it with a real count does.
    const qulonglong value = reply.arguments().first().toULongLong(&ok);
    if (!ok || value > qulonglong(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(value);
}

void LinuxIdleSource::probe(qint64 now)
{
    m_probed = true;
    m_nextProbe = now + probeIntervalMilliseconds;
    m_busSource = Source::none;
    if (!m_bus.isConnected())
        return;
    for (const Source candidate : {Source::mutter, Source::screenSaver}) {
        if (hasOwner(QString::fromLatin1(methodFor(candidate).service)) && callMilliseconds(candidate)) {
            m_busSource = candidate;
            return;
        }
    }
}

std::optional<qint64> LinuxIdleSource::busSeconds(qint64 now)
{
    std::optional<qint64> milliseconds = callMilliseconds(m_busSource);
    if (!milliseconds) {
        // The monitor went away (or hangs): look once for another, then leave the bus alone for a while.
        probe(now);
        if (m_busSource != Source::none)
            milliseconds = callMilliseconds(m_busSource);
    }
    if (milliseconds) {
        m_lastSource = m_busSource;
        return *milliseconds / 1000;
    }
    m_busSource = Source::none;
    return std::nullopt;
}

qint64 LinuxIdleSource::idleSeconds()
{
    const qint64 now = m_clock->monotonicMilliseconds();
    if (!m_probed || (m_busSource == Source::none && now >= m_nextProbe))
        probe(now);

    // Mutter's monitor sees the whole GNOME session; a compositor's own notifications come next,
    // and only then a screen saver's count, which some desktops answer without really counting.
    if (m_busSource == Source::mutter) {
        if (const std::optional<qint64> seconds = busSeconds(now))
            return *seconds;
    }
    if (m_wayland) {
        if (const std::optional<qint64> milliseconds = m_wayland->idleMilliseconds()) {
            m_lastSource = Source::wayland;
            return *milliseconds / 1000;
        }
    }
    if (m_busSource == Source::screenSaver) {
        if (const std::optional<qint64> seconds = busSeconds(now))
            return *seconds;
    }
    if (m_x11) {
        if (const std::optional<qint64> milliseconds = m_x11->idleMilliseconds()) {
            m_lastSource = Source::x11;
            return *milliseconds / 1000;
        }
    }
    m_lastSource = Source::none;
    return 0;
}

} // namespace studymoat
