// A desktop notification service for the tests: owns org.freedesktop.Notifications on the session bus
// and prints "notice ID REPLACES APP|ENTRY|SUMMARY|BODY|TIMEOUT" for every notice it is given.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

// Qt's D-Bus adaptor turns incoming bus calls into calls of these public slots, which run one at a
// time from the event loop in main and answer at once without showing anything on screen.
class Notifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public slots:
    // A nonzero replaces comes back as the id and leaves the counter alone; zero takes the next
    // number. So a first notice prints "notice 1 0" and an update of it "notice 1 1".
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(icon)
        Q_UNUSED(actions)
        const uint id = replaces != 0 ? replaces : ++m_lastId;
        // Without a desktop-entry hint the second text field is empty, but its separator stays.
        std::printf("notice %u %u %s|%s|%s|%s|%d\n", id, replaces, qPrintable(app),
                    qPrintable(hints.value(QStringLiteral("desktop-entry")).toString()), qPrintable(summary),
                    qPrintable(body), timeout);
        // Output to a pipe is block-buffered, so without the flush a reader would wait for this
        // line.
        std::fflush(stdout);
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("notification-server");
    }

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &action);

private:
    uint m_lastId = 0;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Notifications notifications;
    // The object goes up before the name, so whoever sees the name owned can already call it.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "could not own org.freedesktop.Notifications\n");
        return 1;
    }
    std::printf("serving\n");
    std::fflush(stdout);
    return app.exec();
}

#include "notification_server.moc"
