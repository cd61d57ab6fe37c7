#include "gnome_shell_focus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QSettings>

namespace studymoat {

namespace {

const QString objectPath = QStringLiteral("/org/studymoat/Focus");
const QString interfaceName = QStringLiteral("org.studymoat.Focus");
const QString shellService = QStringLiteral("org.gnome.Shell");

} // namespace

GnomeShellFocus::GnomeShellFocus(QDBusConnection bus, bool waylandSession, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_waylandSession(waylandSession)
{
    if (!m_bus.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(serviceName, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &GnomeShellFocus::appeared);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &GnomeShellFocus::vanished);
    // Bound to the well-known name, so a restarted shell's extension is heard as well.
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("FocusChanged"), this,
                  SLOT(onFocusChanged(int,QString,QString)));
    if (m_bus.interface() && m_bus.interface()->isServiceRegistered(serviceName))
        appeared();
}

GnomeShellFocus::~GnomeShellFocus() = default;

bool GnomeShellFocus::isGnomeSession(const QDBusConnection &bus)
{
    const QByteArray desktops = qgetenv("XDG_CURRENT_DESKTOP");
    for (const QByteArray &desktop : desktops.split(':')) {
        if (desktop.compare("GNOME", Qt::CaseInsensitive) == 0)
            return true;
    }
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(serviceName) || bus.interface()->isServiceRegistered(shellService);
}

void GnomeShellFocus::appeared()
{
    m_present = true;
    const quint64 signalsBefore = m_signals;
    const QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("GetFocus"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, signalsBefore] {
        watcher->deleteLater();
        const QDBusPendingReply<int, QString, QString> reply = *watcher;
        if (reply.isError() || !m_present || m_signals != signalsBefore)
            return; // gone again, or a signal already told what is newer
        store(reply.argumentAt<0>(), reply.argumentAt<1>(), reply.argumentAt<2>());
    });
}

void GnomeShellFocus::vanished()
{
    m_present = false;
    m_known = false;
    m_hasWindow = false;
}

void GnomeShellFocus::onFocusChanged(int pid, const QString &wmClass, const QString &appId)
{
    ++m_signals;
    m_present = true;
    store(pid, wmClass, appId);
}

void GnomeShellFocus::store(int pid, const QString &wmClass, const QString &appId)
{
    m_known = true;
    m_window = FrontWindow();
    if (pid > 0)
        m_window.pid = pid;
    m_window.windowClass = wmClass;
    m_window.appId = appId;
    m_hasWindow = pid > 0 || !wmClass.isEmpty() || !appId.isEmpty();
}

FrontWindowSource::Status GnomeShellFocus::frontWindow(FrontWindow *window)
{
    if (!isActive())
        return Status::unavailable;
    if (!m_hasWindow)
        return Status::noFrontWindow;
    *window = m_window;
    return Status::found;
}

QString GnomeShellFocus::notice(AppLanguage language) const
{
    if (!m_waylandSession || isActive())
        return {};
    return L10n::t(u"gnome_extension_inactive", language);
}

void GnomeShellFocus::enableOnce(QDBusConnection bus, QSettings &preferences)
{
    if (preferences.value(enabledPreferenceKey, false).toBool() || !bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(shellService, QStringLiteral("/org/gnome/Shell"),
                                                       QStringLiteral("org.gnome.Shell.Extensions"), QStringLiteral("EnableExtension"));
    call << QString(extensionUuid);
    call.setAutoStartService(false); // a desktop that only calls itself GNOME has no shell to start
    // The answer goes to the preferences it was asked for, and is dropped with them.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), &preferences);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &preferences, [watcher, &preferences] {
        watcher->deleteLater();
        const QDBusPendingReply<bool> reply = *watcher;
        // false: the shell does not know the extension yet (installed after this log-in).
        if (!reply.isError() && reply.value())
            preferences.setValue(enabledPreferenceKey, true);
    });
}

} // namespace studymoat
