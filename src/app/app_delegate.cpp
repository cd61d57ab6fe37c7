#include "app_delegate.h"

#include "account_flows.h"
#include "desktop_notifier.h"
#include "duration_format.h"
#include "memory_release.h"
#include "start_at_login.h"
#include "status_item.h"
#include "status_notifier_item.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QFileOpenEvent>
#include <QMenu>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <utility>

namespace studymoat {

AppDelegate::AppDelegate(GuardController &controller, AccountFlows &account, CallbackHandler handleAuthCallback,
                         QObject *parent)
    : QObject(parent), m_controller(controller), m_account(account), m_handleAuthCallback(std::move(handleAuthCallback))
{
    // Closing the window hides (or minimises) it; only Quit ends the process.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // macOS delivers opened URLs as events to the application object.
    if (qApp)
        qApp->installEventFilter(this);
}

void AppDelegate::setStartAtLogin(QObject *setting)
{
    m_startAtLogin = setting;
    // What it says about a failed change is in the interface's language, switch or not.
    if (auto *startAtLogin = qobject_cast<StartAtLogin *>(setting)) {
        startAtLogin->setLanguage(m_controller.language());
        connect(m_controller.settings(), &SettingsState::languageChanged, startAtLogin,
                [this, startAtLogin] { startAtLogin->setLanguage(m_controller.language()); });
    }
}

AppDelegate::~AppDelegate()
{
    if (qApp)
        qApp->removeEventFilter(this);
    // The menu must go before the tray icon that shows it, and the window before its engine.
    if (m_statusItem)
        m_statusItem->setContextMenu(nullptr);
    m_ownStatusItem.reset();
    delete m_window;
}

void AppDelegate::applicationDidFinishLaunching(bool inBackground, std::unique_ptr<InterfaceComponents> interface,
                                                const LaunchActivation &activation)
{
    m_interface = interface ? std::move(interface) : std::make_unique<InterfaceComponents>();
    // The interface's Quit (Ctrl+Q) asks here like the menu's, so a commitment can refuse it.
    QObject::disconnect(&m_interface->engine(), &QQmlEngine::quit, QCoreApplication::instance(), nullptr);
    connect(&m_interface->engine(), &QQmlEngine::quit, this, &AppDelegate::quit);
    // Until the first frame is on screen, the view builds only what its first screen shows.
    const std::pair<QString, QVariant> firstFramePending{QStringLiteral("firstFramePending"), true};
    m_window = m_interface->createWindow(
        {
            {QStringLiteral("controller"), QVariant::fromValue(&m_controller)},
            {QStringLiteral("account"), QVariant::fromValue(&m_account)},
            {QStringLiteral("startAtLogin"), QVariant::fromValue(m_startAtLogin.data())},
            firstFramePending,
        },
        {firstFramePending});
    if (m_window) {
        if (const QScreen *screen = m_window->screen()) {
            const QRect available = screen->availableGeometry();
            m_window->setPosition(available.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
        }
        m_window->installEventFilter(this);
        // A hidden or minimised window shows nothing of what changes each second.
        const auto follow = [this](QWindow::Visibility visibility) {
            m_controller.setViewShown(visibility != QWindow::Hidden && visibility != QWindow::Minimized);
        };
        connect(m_window, &QWindow::visibilityChanged, this, follow);
        follow(m_window->visibility());
        // Qt knows when its window has the focus, also where the desktop tells nobody else.
        connect(m_window, &QWindow::activeChanged, this, [this] { m_controller.setViewActive(m_window->isActive()); });
        finishStartupAfterFirstFrame();
    } else {
        qWarning("Studymoat: the main window could not be created");
    }

    // The window on screen comes first and the status item follows its first frame. Started in the
    // background, the status item is the way to the window and is there at once.
    if (inBackground || !m_window)
        createStatusItem();
    else
        QTimer::singleShot(statusItemLatestMs, this, &AppDelegate::createStatusItem);
    if (!inBackground)
        comeForward(activation);
    else if (m_window && !isTrayAvailable())
        m_window->showMinimized(); // the guard must stay within reach

    m_noticedMode = m_controller.session()->mode();
    connect(m_controller.session(), &SessionState::modeChanged, this, &AppDelegate::noticeModeChange);

    // The guard's own step wakes the program each second; the status item is refreshed in the same
    // wake instead of by a timer of its own.
    connect(&m_controller, &GuardController::ticked, this, &AppDelegate::updateStatusItem);
}

void AppDelegate::finishStartupAfterFirstFrame()
{
    // The status item is made while the first frame is drawn: once the frame's content is handed to
    // the render thread, the interface thread has nothing else to do until it is on screen.
    auto synchronized = std::make_shared<QMetaObject::Connection>();
    *synchronized = connect(m_window, &QQuickWindow::afterSynchronizing, this, [this, synchronized] {
        disconnect(*synchronized);
        createStatusItem();
    }, Qt::QueuedConnection);

    // Loading the interface leaves behind what only loading needed: the compiled data of components
    // that were used once, garbage of the script engine, and freed heap pages that the allocator keeps
    // for later. The window is on screen by then; the guard runs all day, so they are given back.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_window, &QQuickWindow::frameSwapped, this, [this, connection] {
        disconnect(*connection);
        // The first frame showed what the window shows at once; what lies below it comes next.
        m_window->setProperty("firstFramePending", false);
        QTimer::singleShot(startupReleaseDelayMs, this, &AppDelegate::releaseLoadingLeftovers);
    }, Qt::QueuedConnection);

    // Signing in (or choosing Guest) replaces the sign-in screen by the workspaces: what the sign-in
    // screen used is left behind the same way.
    connect(&m_account, &AccountFlows::accessModeChanged, this, [this] {
        if (m_account.accessMode() != AccountFlows::AccessMode::none)
            QTimer::singleShot(startupReleaseDelayMs, this, &AppDelegate::releaseLoadingLeftovers);
    });
}

void AppDelegate::releaseLoadingLeftovers()
{
    if (m_interface) {
        m_interface->engine().collectGarbage();
        m_interface->engine().trimComponentCache();
    }
    releaseFreeMemory();
}

void AppDelegate::createStatusItem()
{
    // Made once, by whichever comes first: the first frame or the latest time.
    if (m_statusItem)
        return;
    m_menu = std::make_unique<QMenu>();
    // The tray shows an icon only, so the first line of the menu carries the title.
    const AppLanguage language = m_controller.language();
    m_titleLine = m_menu->addAction(L10n::t(u"status_title", language));
    m_titleLine->setEnabled(false);
    m_menu->addSeparator();
    m_menuTexts = {
        {m_menu->addAction(QString(), this, &AppDelegate::showWindow), u"menu_show"},
        {m_menu->addAction(QString(), this, &AppDelegate::startStudyFromMenu), u"menu_start_study"},
        {m_menu->addAction(QString(), this, &AppDelegate::lockNowFromMenu), u"menu_lock_now"},
        {m_menu->addAction(QString(), this, &AppDelegate::stopGuardFromMenu), u"menu_stop_guard"},
    };
    m_menu->addSeparator();
    QAction *quitAction = m_menu->addAction(QString(), this, &AppDelegate::quit);
    m_menuTexts.append({quitAction, u"menu_quit"});
    quitAction->setShortcut(QKeySequence::Quit);
    quitAction->setMenuRole(QAction::QuitRole);
    nameMenuItems();
    connect(m_controller.settings(), &SettingsState::languageChanged, this, [this] {
        nameMenuItems();
        updateStatusItem();
    });

    m_statusItem = std::make_unique<QSystemTrayIcon>();
    m_statusItem->setContextMenu(m_menu.get());
    m_statusTitle = L10n::t(u"status_title", language);
    m_statusItem->setToolTip(m_statusTitle);
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A left click on the tray icon shows the window, as users expect of a tray application.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showWindow();
    });
    // Qt looks for a tray once; one that appears later is served by the app's own status item.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        m_ownStatusItem = std::make_unique<StatusNotifierItem>(m_menu.get(), QDBusConnection::sessionBus());
        // Qt's tray icon has nowhere to show a message then: the desktop's notification service does.
        m_notifier = std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus());
        connect(m_notifier.get(), &DesktopNotifier::delivered, this, &AppDelegate::noticeShown);
        connect(m_ownStatusItem.get(), &StatusNotifierItem::activated, this, &AppDelegate::showWindow);
        connect(m_ownStatusItem.get(), &StatusNotifierItem::registeredChanged, this, [this](bool registered) {
            // The tray went away with the window hidden: bring it back, minimised.
            if (!registered && m_window && !m_window->isVisible())
                m_window->showMinimized();
        });
    }
    updateStatusItem();
    m_statusItem->show();
}

bool AppDelegate::isTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable() || (m_ownStatusItem && m_ownStatusItem->isRegistered());
}

QString AppDelegate::modeChangeNotice(GuardController::Mode from, GuardController::Mode to, qint64 breakRemaining,
                                      AppLanguage language)
{
    using Mode = GuardController::Mode;
    if (from == Mode::studying && to == Mode::breakTime)
        return L10n::format(u"break_earned_notice", language, {formatDuration(breakRemaining)});
    if (from == Mode::breakTime && to == Mode::ready)
        return L10n::t(u"break_over_notice", language);
    return {};
}

void AppDelegate::noticeModeChange()
{
    const GuardController::Mode from = std::exchange(m_noticedMode, m_controller.session()->mode());
    const GuardController::Mode to = m_noticedMode;
    // Someone looking at the window sees the change there already.
    if (!m_statusItem || (m_window && m_window->isActive() && !(m_window->windowStates() & Qt::WindowMinimized)))
        return;
    // The text is built once the step that changed the mode is over: it sets the countdown after the mode.
    QTimer::singleShot(0, this, [this, from, to] {
        const QString text = modeChangeNotice(from, to, m_controller.session()->breakRemaining(), m_controller.language());
        if (text.isEmpty() || !m_statusItem)
            return;
        if (m_notifier) {
            m_notifier->notify(QStringLiteral("Studymoat"), text, 8000);
            return;
        }
        m_statusItem->showMessage(QStringLiteral("Studymoat"), text, QSystemTrayIcon::Information, 8000);
        emit noticeShown(text);
    });
}

void AppDelegate::updateStatusItem()
{
    if (!m_statusItem)
        return;
    const GuardController::Mode mode = m_controller.session()->mode();
    const QString title = statusItemTitle(mode, m_controller.session()->studyRemaining(), m_controller.session()->breakRemaining(), m_controller.language());
    if (title != m_statusTitle) {
        m_statusTitle = title;
        m_statusItem->setToolTip(title);
        if (m_ownStatusItem)
            m_ownStatusItem->setToolTip(title);
        if (m_titleLine)
            m_titleLine->setText(title);
    }
    // Redrawing the icon only when it changes keeps the tray host from repainting every second.
    const QString iconText = statusIconText(mode, m_controller.session()->studyRemaining(), m_controller.session()->breakRemaining());
    if (iconText != m_iconText || mode != m_iconMode) {
        m_iconText = iconText;
        m_iconMode = mode;
        const QIcon icon = statusIcon(mode, iconText);
        m_statusItem->setIcon(icon);
        if (m_ownStatusItem)
            m_ownStatusItem->setIcon(icon);
    }
}

void AppDelegate::nameMenuItems()
{
    for (const auto &[action, key] : std::as_const(m_menuTexts))
        action->setText(L10n::t(key, m_controller.language()));
}

void AppDelegate::showWindow()
{
    comeForward({});
}

void AppDelegate::comeForward(const LaunchActivation &activation)
{
    if (!m_window)
        return;
    // A minimised window stays mapped (though on Wayland Qt counts it as not exposed once the
    // compositor stops asking it for frames); a hidden one is mapped again by showing it.
    const bool mapped = m_window->isVisible();
    if (m_window->windowState() & Qt::WindowMinimized)
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    disconnect(m_pendingActivation);
    // Without a token Qt itself activates a window that is not mapped yet once it is.
    if (mapped || activation.isEmpty()) {
        requestActivation(*m_window, activation);
        return;
    }
    // A window that was hidden (or is shown for the first time) is mapped with its next frame, and
    // the desktop activates only a mapped window; a token is good for one request.
    m_pendingActivation = connect(m_window, &QQuickWindow::frameSwapped, this, [this, activation] {
        disconnect(m_pendingActivation);
        if (m_window)
            requestActivation(*m_window, activation);
    }, Qt::QueuedConnection);
}

void AppDelegate::startStudyFromMenu()
{
    m_controller.startStudy();
    showWindow();
}

void AppDelegate::lockNowFromMenu()
{
    m_controller.lockNow();
}

void AppDelegate::stopGuardFromMenu()
{
    m_controller.stopGuard();
}

void AppDelegate::quit()
{
    if (m_controller.commitment()->refuses(QStringLiteral("Quit"))) {
        showWindow(); // where the refusal says until when
        return;
    }
    QCoreApplication::quit();
}

void AppDelegate::openURLs(const QStringList &urls, const LaunchActivation &activation)
{
    for (const QString &url : urls) {
        // The scheme is compared as written: a QUrl would lower-case it.
        const qsizetype colon = url.indexOf(u':');
        if (colon > 0 && QStringView(url).left(colon) == callbackScheme && m_handleAuthCallback)
            m_handleAuthCallback(url);
    }
    comeForward(activation);
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && watched == m_window && !isTrayAvailable()) {
        // Hidden, the window could only come back through a second launch.
        event->ignore();
        QTimer::singleShot(0, m_window, [window = m_window] {
            if (window)
                window->showMinimized();
        });
        return true;
    }
    if (event->type() == QEvent::FileOpen && watched == qApp) {
        const auto *open = static_cast<QFileOpenEvent *>(event);
        if (!open->url().isLocalFile()) {
            openURLs({open->url().toString(QUrl::FullyEncoded)});
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace studymoat
