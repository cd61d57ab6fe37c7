#include "kwin_front_window.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <limits>

namespace studymoat {

namespace {

const QString kwinService = QStringLiteral("org.kde.KWin");
const QString scriptingPath = QStringLiteral("/Scripting");
const QString scriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
const QString reporterInterface = QStringLiteral("org.studymoat.KWinFocus");

std::optional<qint32> pidOf(const QVariant &value)
{
    // A script's numbers may arrive as any D-Bus integer or as a double.
    bool ok = false;
    const double pid = value.toDouble(&ok);
    if (!ok || pid < 1 || pid > double(std::numeric_limits<qint32>::max()) || pid != double(qint32(pid)))
        return std::nullopt;
    return qint32(pid);
}

} // namespace

// Takes the script's calls. Only KWin itself may report: any other client of the session bus
// could otherwise tell the guard that a study program is in front.
class KWinFrontWindowSource::Receiver final : public QDBusVirtualObject
{
public:
    explicit Receiver(KWinFrontWindowSource *source)
        : m_source(source)
    {
    }

    QString introspect(const QString &) const override
    {
        return QStringLiteral("<interface name=\"org.studymoat.KWinFocus\"><method name=\"Focus\">"
                              "<arg name=\"pid\" type=\"v\" direction=\"in\"/><arg name=\"resourceClass\" type=\"s\" direction=\"in\"/>"
                              "<arg name=\"desktopFileName\" type=\"s\" direction=\"in\"/><arg name=\"caption\" type=\"s\" direction=\"in\"/>"
                              "</method></interface>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != reporterInterface || message.member() != u"Focus")
            return false;
        if (!fromKWin(message.service(), connection)) {
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the window manager reports the focus.")));
            return true;
        }
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() != 4) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Focus takes four arguments.")));
            return true;
        }
        const std::optional<qint32> pid = pidOf(arguments.at(0));
        FrontWindow window;
        window.pid = pid;
        window.windowClass = arguments.at(1).toString();
        window.appId = arguments.at(2).toString();
        window.title = arguments.at(3).toString();
        if (!pid && window.windowClass.isEmpty() && window.appId.isEmpty())
            m_source->reportNone();
        else
            m_source->report(window);
        connection.send(message.createReply());
        return true;
    }

private:
    bool fromKWin(const QString &sender, const QDBusConnection &connection)
    {
        if (!sender.isEmpty() && sender == m_kwinOwner)
            return true;
        // KWin may have been restarted under a new name since.
        m_kwinOwner = connection.interface()->serviceOwner(kwinService).value();
        return !sender.isEmpty() && sender == m_kwinOwner;
    }

    KWinFrontWindowSource *m_source;
    QString m_kwinOwner;
};

QString KWinFrontWindowSource::scriptText(const QString &service, const QString &path)
{
    // Built in from kwin/studymoat-focus.js; its placeholders take the reporter's address.
    static const QString script = [] {
        QFile file(QStringLiteral(":/studymoat/kwin/studymoat-focus.js"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    if (script.isEmpty())
        return {};
    return script.arg(service, path, reporterInterface);
}

KWinFrontWindowSource::KWinFrontWindowSource(QDBusConnection bus, std::shared_ptr<const Clock> clock)
    : m_bus(std::move(bus))
    , m_clock(std::move(clock))
    , m_receiver(std::make_unique<Receiver>(this))
{
}

std::unique_ptr<KWinFrontWindowSource> KWinFrontWindowSource::create(QDBusConnection bus, const QString &scriptFolder,
                                                                     std::shared_ptr<const Clock> clock)
{
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kwinService).value())
        return nullptr;
    const QString service = bus.baseService();
    // Bus names and our own path hold only these characters; nothing else goes into the script.
    for (const QChar c : service) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u':' && c != u'.' && c != u'_' && c != u'-')
            return nullptr;
    }
    std::unique_ptr<KWinFrontWindowSource> source(new KWinFrontWindowSource(bus, std::move(clock)));
    const qint64 pid = QCoreApplication::applicationPid();
    source->m_objectPath = QStringLiteral("/org/studymoat/KWinFocus%1").arg(pid);
    source->m_pluginName = QStringLiteral("studymoat-focus-%1").arg(pid);
    if (!bus.registerVirtualObject(source->m_objectPath, source->m_receiver.get()))
        return nullptr;

    if (!QDir().mkpath(scriptFolder) || !QFile::setPermissions(scriptFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return nullptr;
    source->m_scriptPath = QDir(scriptFolder).filePath(source->m_pluginName + QStringLiteral(".js"));
    const QString script = scriptText(service, source->m_objectPath);
    QSaveFile file(source->m_scriptPath);
    if (script.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0 || !file.commit())
        return nullptr;

    if (!source->loadScript())
        return nullptr;
    // A KWin that restarts has forgotten the script; until it is back nothing is known.
    source->m_watcher = std::make_unique<QDBusServiceWatcher>(kwinService, bus, QDBusServiceWatcher::WatchForOwnerChange);
    KWinFrontWindowSource *self = source.get();
    QObject::connect(source->m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, source->m_watcher.get(),
                     [self](const QString &, const QString &, const QString &newOwner) { self->kwinChanged(newOwner); });
    return source;
}

bool KWinFrontWindowSource::loadScript()
{
    const auto call = [this](const QString &method, const QList<QVariant> &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(kwinService, scriptingPath, scriptingInterface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, callTimeoutMilliseconds);
    };
    // A script of an earlier run of this pid would still be loaded under the same name.
    call(QStringLiteral("unloadScript"), {m_pluginName});
    const QDBusMessage loaded = call(QStringLiteral("loadScript"), {m_scriptPath, m_pluginName});
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty() || loaded.arguments().first().toInt() < 0)
        return false;
    return call(QStringLiteral("start"), {}).type() == QDBusMessage::ReplyMessage;
}

void KWinFrontWindowSource::kwinChanged(const QString &newOwner)
{
    m_heard = false;
    m_front.reset();
    m_noneSince.reset();
    if (!newOwner.isEmpty())
        loadScript();
}

KWinFrontWindowSource::~KWinFrontWindowSource()
{
    m_watcher.reset();
    if (!m_pluginName.isEmpty() && m_bus.isConnected() && m_bus.interface()->isServiceRegistered(kwinService).value()) {
        QDBusMessage message = QDBusMessage::createMethodCall(kwinService, scriptingPath, scriptingInterface, QStringLiteral("unloadScript"));
        message << m_pluginName;
        m_bus.call(message, QDBus::Block, callTimeoutMilliseconds);
    }
    if (!m_objectPath.isEmpty())
        m_bus.unregisterObject(m_objectPath);
    if (!m_scriptPath.isEmpty())
        QFile::remove(m_scriptPath);
}

void KWinFrontWindowSource::report(const FrontWindow &window)
{
    m_heard = true;
    m_front = window;
    m_noneSince.reset();
}

void KWinFrontWindowSource::reportNone()
{
    m_heard = true;
    if (m_front && !m_noneSince)
        m_noneSince = m_clock->monotonicMilliseconds();
}

FrontWindowSource::Status KWinFrontWindowSource::frontWindow(FrontWindow *window)
{
    if (!m_heard)
        return Status::unavailable;
    if (m_noneSince && m_clock->monotonicMilliseconds() - *m_noneSince >= noneSettlesMilliseconds) {
        m_front.reset();
        m_noneSince.reset();
    }
    if (!m_front)
        return Status::noFrontWindow;
    *window = *m_front;
    return Status::found;
}

} // namespace studymoat
