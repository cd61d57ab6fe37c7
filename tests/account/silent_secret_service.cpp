// Owns the Secret Service name on the session bus and never answers a call, like a keyring whose
// unlock prompt waits for someone who is not there. Runs until it is stopped.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

class NeverAnswers final : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return 2;
    NeverAnswers object;
    if (!bus.registerVirtualObject(QStringLiteral("/"), &object, QDBusConnection::SubPath))
        return 3;
    if (!bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        return 4;
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
