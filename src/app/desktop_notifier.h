#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace studymoat {

// Pop-up notices through the desktop's notification service (org.freedesktop.Notifications), for
// when the status item is the app's own and Qt's tray icon has no way to show a message. Each notice
// replaces the previous one, so a stale "break earned" does not stay beside "the break is over".
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifier(QDBusConnection bus, QObject *parent = nullptr);

    // Sends the notice without waiting; delivered() follows once the service has taken it, and nothing
    // when there is no service (the call fails and the notice is dropped).
    void notify(const QString &title, const QString &body, int timeoutMs);

signals:
    void delivered(const QString &body);

private:
    QDBusConnection m_bus;
    uint m_lastId = 0;
};

} // namespace studymoat
