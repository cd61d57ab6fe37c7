#pragma once

#include "guard_controller.h"
#include "interface_components.h"
#include "launch_activation.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QMenu;
#include <QQuickWindow>
class QSystemTrayIcon;

namespace studymoat {

class AccountFlows;
class DesktopNotifier;
class StatusNotifierItem;

// The application shell: the main window around the root view, the status item with its menu, and
// the URLs opened into the application. It keeps the one controller for the life of the process;
// closing the window only hides it, or minimises it while no tray shows the status item (the guard
// must stay within reach).
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // Receives a sign-in callback exactly as it was opened.
    using CallbackHandler = std::function<void(const QString &)>;

    AppDelegate(GuardController &controller, AccountFlows &account, CallbackHandler handleAuthCallback,
                QObject *parent = nullptr);
    ~AppDelegate() override;

    // Builds the window and brings it forward, and the status item, which follows the guard's ticks
    // (after the window's first frame); a start in the background (at login) leaves the window in
    // the tray, or minimised where there is no tray. The interface is compiled here unless it was
    // compiled earlier in the start. The window comes forward on behalf of the launch.
    void applicationDidFinishLaunching(bool inBackground = false,
                                       std::unique_ptr<InterfaceComponents> interface = nullptr,
                                       const LaunchActivation &activation = {});
    // The desktop's start-at-login setting that Settings shows; set before launching.
    void setStartAtLogin(QObject *setting);

    QQuickWindow *window() const { return m_window; }
    QSystemTrayIcon *statusItem() const { return m_statusItem.get(); }
    QMenu *statusMenu() const { return m_menu.get(); }
    QString statusTitle() const { return m_statusTitle; }
    // The status item published by the app itself, when Qt found no tray at start-up.
    StatusNotifierItem *ownStatusItem() const { return m_ownStatusItem.get(); }
    // Whether a tray shows the status item now.
    bool isTrayAvailable() const;

    static constexpr QLatin1StringView callbackScheme{"studymoat"};

    // What the tray tells the user when a session turns into a break or a break ends while the window
    // is not in front; empty for every other change of mode.
    static QString modeChangeNotice(GuardController::Mode from, GuardController::Mode to, qint64 breakRemaining,
                                    AppLanguage language);

signals:
    // A notice reached the tray or the desktop's notification service (for tests).
    void noticeShown(const QString &text);

public slots:
    void updateStatusItem();
    void showWindow();
    // Shows the window and makes it the active one, on behalf of the launch that asked for it.
    void comeForward(const studymoat::LaunchActivation &activation);
    void startStudyFromMenu();
    void lockNowFromMenu();
    void stopGuardFromMenu();
    void quit();
    // URLs the system opened into the application, in delivery order: sign-in callbacks go to the
    // account flows, anything else is ignored, and the window comes forward either way (on behalf of
    // the launch that opened them).
    void openURLs(const QStringList &urls, const studymoat::LaunchActivation &activation = {});

private:
    // Long enough for the frames that finish laying out the first view.
    static constexpr int startupReleaseDelayMs = 2000;
    // When the status item is made even if the window has drawn no frame by then.
    static constexpr int statusItemLatestMs = 3000;

    void createStatusItem();
    // What waits for the window's first frame: the status item, the rest of the first view, then
    // giving back what loading left behind.
    void finishStartupAfterFirstFrame();
    // Gives back what loading a screen left behind: compiled components used once, the script
    // engine's garbage and free heap pages.
    void releaseLoadingLeftovers();
    void noticeModeChange();
    // The menu's commands in the interface language.
    void nameMenuItems();
    bool eventFilter(QObject *watched, QEvent *event) override;

    GuardController &m_controller;
    AccountFlows &m_account;
    QPointer<QObject> m_startAtLogin;
    CallbackHandler m_handleAuthCallback;
    std::unique_ptr<InterfaceComponents> m_interface;
    QPointer<QQuickWindow> m_window;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    std::unique_ptr<StatusNotifierItem> m_ownStatusItem;
    // Shows the notices while the status item is the app's own.
    std::unique_ptr<DesktopNotifier> m_notifier;
    QAction *m_titleLine = nullptr;
    QList<std::pair<QAction *, QStringView>> m_menuTexts;
    QString m_statusTitle;
    QString m_iconText;
    GuardController::Mode m_iconMode = GuardController::Mode::ready;
    GuardController::Mode m_noticedMode = GuardController::Mode::ready;
    // An activation that waits for the window's next frame.
    QMetaObject::Connection m_pendingActivation;
};

} // namespace studymoat
