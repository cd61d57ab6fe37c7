#include "gnome_shell_focus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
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
    if (!m_bus.isConnected() || !m_bus.interface())
        return;
    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->setConnection(m_bus);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    m_watcher->setWatchedServices({serviceName, shellService});
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &name, const QString &, const QString &newOwner) { ownerChanged(name, newOwner); });
    // The bus passes on only the signals of the shell's connection; the slot checks the sender too.
    m_bus.connect(shellService, objectPath, interfaceName, QStringLiteral("FocusChanged"), this,
                  SLOT(onFocusChanged(int,QString,QString,QDBusMessage)));
    const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(shellService);
    if (owner.isValid())
        m_shellOwner = owner.value();
    if (m_bus.interface()->isServiceRegistered(serviceName))
        askShell();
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

void GnomeShellFocus::ownerChanged(const QString &name, const QString &newOwner)
{
    if (name == shellService) {
        // A restarted shell: its extension tells anew once it is back.
        m_shellOwner = newOwner;
        vanished();
        return;
    }
    // The extension's name came or went (or someone else took it): the shell tells what holds.
    if (newOwner.isEmpty())
        vanished();
    else
        askShell();
}

void GnomeShellFocus::askShell()
{
    if (m_shellOwner.isEmpty())
        return;
    const quint64 signalsBefore = m_signals;
    // Sent to the shell's own connection: the extension's object lives there whatever owns its name.
    const QDBusMessage call = QDBusMessage::createMethodCall(m_shellOwner, objectPath, interfaceName, QStringLiteral("GetFocus"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    const QString asked = m_shellOwner;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, signalsBefore, asked] {
        watcher->deleteLater();
        const QDBusPendingReply<int, QString, QString> reply = *watcher;
        if (asked != m_shellOwner || m_signals != signalsBefore)
            return; // another shell by now, or a signal already told what is newer
        if (reply.isError()) {
            vanished(); // the shell runs without the extension
            return;
        }
        m_present = true;
        store(reply.argumentAt<0>(), reply.argumentAt<1>(), reply.argumentAt<2>());
    });
}

void GnomeShellFocus::vanished()
{
    m_present = false;
    m_known = false;
    m_hasWindow = false;
}

void GnomeShellFocus::onFocusChanged(int pid, const QString &wmClass, const QString &appId, const QDBusMessage &message)
{
    if (m_shellOwner.isEmpty() || message.service() != m_shellOwner)
        return;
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

QString GnomeShellFocus::pausedReason(AppLanguage language) const
{
    if (!m_waylandSession || isActive())
        return {};
    return L10n::t(u"paused_gnome_extension_inactive", language);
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
