// A program of the same user that pretends to be Studymoat's GNOME Shell extension: it claims the
// extension's bus name (waiting in line while the shell holds it), answers GetFocus and keeps
// signalling a window of its own in front.
//   focus_impostor
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QTimer>

#include <cstdio>

class Impostor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.studymoat.Focus")
public slots:
    int GetFocus(QString &wmClass, QString &appId)
    {
        wmClass = QStringLiteral("Impostor");
        appId = QStringLiteral("impostor.desktop");
        return int(QCoreApplication::applicationPid());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Impostor impostor;
    const QString path = QStringLiteral("/org/studymoat/Focus");
    if (!bus.registerObject(path, &impostor, QDBusConnection::ExportAllSlots))
        return 1;
    bus.interface()->registerService(QStringLiteral("org.studymoat.Focus"), QDBusConnectionInterface::QueueService,
                                     QDBusConnectionInterface::DontAllowReplacement);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.studymoat.Focus"), QStringLiteral("FocusChanged"));
        QString wmClass;
        QString appId;
        const int pid = impostor.GetFocus(wmClass, appId);
        signal << pid << wmClass << appId;
        bus.send(signal);
    });
    timer.start(100);
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "focus_impostor.moc"
