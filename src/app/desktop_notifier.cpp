/*
 * Sends notices to the desktop's notification service over D-Bus without blocking. The id in each
 * successful reply is kept and passed with the next notice, which is how that one takes the
 * earlier one's place.
 */
#include "desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace studymoat {

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {}

void DesktopNotifier::notify(const QString &title, const QString &body, int timeoutMs)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The desktop entry lets the desktop group the notices under the app and apply its settings.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("studymoat")}};
    // The order and types of these arguments are fixed by the service's Notify method. The id is 0
    // at first, which asks for a new notice; after a reply of 12 the next call passes 12.
    call << QStringLiteral("Studymoat") << m_lastId << QStringLiteral("studymoat") << title << body << QStringList() << hints
         << qint32(timeoutMs);
    // The 10000 milliseconds limit the wait for the reply, not how long the notice shows, which is
    // timeoutMs.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, body] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        // A failed call leaves the last known id in place.
        if (reply.isError())
            return;
        m_lastId = reply.value();
        emit delivered(body);
    });
}

} // namespace studymoat
