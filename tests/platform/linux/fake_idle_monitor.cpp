// Stands in for a desktop's idle monitor on a private bus: answers a fixed idle time.
//   fake_idle_monitor ADDRESS mutter|screensaver MILLISECONDS
#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>

#include <cstdio>

class MutterIdleMonitor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public:
    quint64 milliseconds = 0;
public slots:
    quint64 GetIdletime() { return milliseconds; }
};

class ScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    uint milliseconds = 0;
public slots:
    uint GetSessionIdleTime() { return milliseconds; }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("fake"));
    const bool mutter = qstrcmp(argv[2], "mutter") == 0;
    const quint64 milliseconds = QByteArray(argv[3]).toULongLong();
    MutterIdleMonitor monitor;
    monitor.milliseconds = milliseconds;
    ScreenSaver saver;
    saver.milliseconds = uint(milliseconds);
    const bool registered = mutter
        ? bus.registerObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), &monitor, QDBusConnection::ExportAllSlots)
            && bus.registerService(QStringLiteral("org.gnome.Mutter.IdleMonitor"))
        : bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver, QDBusConnection::ExportAllSlots)
            && bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
    if (!registered)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_idle_monitor.moc"
