#pragma once

// The window in front under GNOME Shell, from Studymoat's shell extension on the session bus. Under
// Wayland only the shell knows which window has the focus; the extension reports every change. The
// extension runs inside the shell, so reports are taken only from the connection that owns
// org.gnome.Shell: any other program may claim the extension's name or send its signal.

#include "front_window_source.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

class QDBusServiceWatcher;
class QSettings;

namespace studymoat {

class GnomeShellFocus final : public QObject, public FrontWindowSource
{
    Q_OBJECT

public:
    static constexpr QLatin1StringView extensionUuid{"focus@studymoat.app"};
    static constexpr QLatin1StringView serviceName{"org.studymoat.Focus"};

    // waylandSession: native windows exist that only the extension can name.
    GnomeShellFocus(QDBusConnection bus, bool waylandSession, QObject *parent = nullptr);
    ~GnomeShellFocus() override;

    // unavailable until the extension answered (the X server then still names X11 windows).
    Status frontWindow(FrontWindow *window) override;
    bool isActive() const { return m_present && m_known; }
    // Said in Settings while the extension is not active in a Wayland session.
    QString notice(AppLanguage language) const override;
    // And on Focus, while study is paused for it.
    QString pausedReason(AppLanguage language) const override;

    // Whether this session is GNOME's: the session says so, or the extension or the shell is on the bus.
    static bool isGnomeSession(const QDBusConnection &bus);

    // Turns the extension on once for this user, the first time the shell knows it; a user who turns
    // it off later is not overruled. The shell learns of newly installed extensions only at log-in,
    // so until then this is tried again at every start. Answers asynchronously.
    static void enableOnce(QDBusConnection bus, QSettings &preferences);
    static constexpr QLatin1StringView enabledPreferenceKey{"gnomeFocusExtensionEnabled"};

private slots:
    void onFocusChanged(int pid, const QString &wmClass, const QString &appId, const QDBusMessage &message);

private:
    void ownerChanged(const QString &name, const QString &newOwner);
    // Asks the shell itself what is in front.
    void askShell();
    void vanished();
    void store(int pid, const QString &wmClass, const QString &appId);

    QDBusConnection m_bus;
    bool m_waylandSession = false;
    QDBusServiceWatcher *m_watcher = nullptr;
    QString m_shellOwner; // the unique name of the shell's connection
    bool m_present = false;
    bool m_known = false;
    quint64 m_signals = 0; // a reply older than the newest signal is stale
    FrontWindow m_window;
    bool m_hasWindow = false;
};

} // namespace studymoat
