// The shell around a real controller: the real window with the real interface (offscreen), the status
// item's title and menu, and the delivery of opened URLs.

#include "app_delegate.h"
#include "application_font.h"
#include "icon_font.h"
#include "offline_app.h"
#include "start_at_login.h"
#include "status_item.h"
#include "status_notifier_item.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMenu>
#include <QProcess>
#include <QSGRendererInterface>
#include <QRawFont>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Studymoat_UIPlugin)

using namespace studymoat;
using namespace studymoat::testing;
using Mode = GuardController::Mode;

namespace {

bool isMinimized(const QQuickWindow *window)
{
    return (window->windowStates() & Qt::WindowMinimized) != 0;
}

// Out of the way: hidden, or minimised while no tray could bring it back.
bool isAway(const QQuickWindow *window)
{
    return !window->isVisible() || isMinimized(window);
}

bool isShown(const QQuickWindow *window)
{
    return window->isVisible() && !isMinimized(window);
}

// A desktop service on the session bus that starts when the test wants it and prints what it is
// given: the tray's watcher prints each item that registers, the notification service each notice.
struct BusPeer
{
    BusPeer(const char *program, QByteArray ready) : program(program), ready(std::move(ready)) {}
    const char *program;
    QByteArray ready;
    QProcess process;
    QByteArray output;

    bool start()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QString::fromUtf8(program));
        return process.waitForStarted(5000) && waitFor(ready);
    }
    bool waitFor(const QByteArray &text)
    {
        // The app answers the watcher on this thread, so the event loop must run while waiting.
        return QTest::qWaitFor([&] {
            output += process.readAllStandardOutput();
            return output.contains(text);
        }, 10000);
    }
    void stop()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    ~BusPeer() { stop(); }
};

struct TrayWatcher : BusPeer
{
    TrayWatcher() : BusPeer(STATUS_NOTIFIER_WATCHER, "watching") {}
};

struct NotificationService : BusPeer
{
    NotificationService() : BusPeer(NOTIFICATION_SERVER, "serving") {}
};

// Asks the item the way a tray host does, from a connection of its own.
QDBusMessage askAsHost(const QString &service, const QString &path, const QString &interface, const QString &method,
                       const QVariantList &arguments = {})
{
    QDBusConnection host = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray-host"));
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    QDBusPendingCall pending = host.asyncCall(call, 5000);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 6000))
        return {};
    return pending.reply();
}

QVariant itemProperty(const QString &service, const QString &name)
{
    const QDBusMessage reply = askAsHost(service, QString(StatusNotifierItem::itemPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                         QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), name});
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).value<QDBusVariant>().variant() : QVariant();
}

// How many items of the window keep their picture in a layer.
int layeredItems(QQuickWindow *window)
{
    int count = 0;
    const auto items = window->findChildren<QQuickItem *>();
    for (QQuickItem *item : items) {
        if (QQmlProperty::read(item, QStringLiteral("layer.enabled")).toBool())
            ++count;
    }
    return count;
}

} // namespace

class AppDelegateTest : public QObject
{
    Q_OBJECT

    struct Shell
    {
        OfflineApp app;
        EngineFixture &fixture = app.fixture;
        GuardController *controller = app.controller.get();
        AccountFlows *account = app.account.get();
        QStringList callbacks;
        std::unique_ptr<AppDelegate> delegate;

        // How the shell is launched: shown and settled (its status item made), shown and not waited
        // for, or in the background as at login.
        enum class Launch { settled, shown, inBackground };

        explicit Shell(const QByteArray &config = {}, Launch launch = Launch::settled,
                       std::unique_ptr<InterfaceComponents> interface = nullptr)
            : app([](const QUrl &) {}, config)
        {
            delegate = std::make_unique<AppDelegate>(*controller, *account,
                                                     [this](const QString &url) { callbacks.append(url); });
            delegate->applicationDidFinishLaunching(launch == Launch::inBackground, std::move(interface));
            // The status item follows the window's first frame.
            if (launch == Launch::settled && !QTest::qWaitFor([this] { return delegate->statusItem() != nullptr; }, 10000))
                qWarning("The status item was not made after the first frame.");
        }

        QAction *menuEntry(const QString &title) const
        {
            for (QAction *action : delegate->statusMenu()->actions())
                if (action->text() == title)
                    return action;
            return nullptr;
        }
    };

private slots:
    // The window's views must load and bind without a single QML warning.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("\\.qml:\\d+"))); }

    void statusTitles_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<qint64>("study");
        QTest::addColumn<qint64>("breakSeconds");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("iconText");
        QTest::newRow("ready") << Mode::ready << qint64(1500) << qint64(0) << "SM Ready" << "SM";
        QTest::newRow("locked") << Mode::locked << qint64(1500) << qint64(0) << "SM Locked" << "SM";
        QTest::newRow("studying 25 min") << Mode::studying << qint64(1500) << qint64(0) << "SM 25:00" << "25";
        QTest::newRow("studying, a second past a minute") << Mode::studying << qint64(61) << qint64(0) << "SM 01:01" << "2";
        QTest::newRow("studying, last seconds") << Mode::studying << qint64(1) << qint64(0) << "SM 00:01" << "1";
        QTest::newRow("break over an hour") << Mode::breakTime << qint64(0) << qint64(3725) << "SM Break 1:02:05" << "63";
        QTest::newRow("studying two hours") << Mode::studying << qint64(7200) << qint64(0) << "SM 2:00:00" << "2h";
        QTest::newRow("break 15 min") << Mode::breakTime << qint64(0) << qint64(900) << "SM Break 15:00" << "15";
    }

    void statusTitles()
    {
        QFETCH(Mode, mode);
        QFETCH(qint64, study);
        QFETCH(qint64, breakSeconds);
        QFETCH(QString, title);
        QFETCH(QString, iconText);
        QCOMPARE(statusItemTitle(mode, study, breakSeconds, AppLanguage::english), title);
        QCOMPARE(statusIconText(mode, study, breakSeconds), iconText);
        QVERIFY(!statusIcon(mode, iconText).pixmap(22, 22).isNull());
    }

    // A default font under an alias comes to name the family the alias stands for, at its size;
    // one that names a family already is left as it is.
    void theDefaultFontNamesItsFamily()
    {
        const QFont before = QGuiApplication::font();
        const auto restore = qScopeGuard([&before] { QGuiApplication::setFont(before); });
        const QFont alias(QStringLiteral("Sans Serif"), 9);
        const QString family = QFontInfo(alias).family();
        if (family.isEmpty() || family == alias.family())
            QSKIP("this font configuration has no alias \"Sans Serif\"");

        QGuiApplication::setFont(alias);
        QVERIFY(nameTheDefaultFontFamily());
        QCOMPARE(QGuiApplication::font().families(), QStringList{family});
        QCOMPARE(QGuiApplication::font().pointSize(), 9);
        QCOMPARE(QFontInfo(QGuiApplication::font()).family(), family);

        QVERIFY(!nameTheDefaultFontFamily());
        QCOMPARE(QGuiApplication::font().families(), QStringList{family});
    }

    // The icon font is added once, by whichever asks first: the window, whose views ask for it
    // again, adds no font, and so makes Qt drop no font and lay out no text again.
    void theIconFontIsAddedOnce()
    {
        const QString family = qml::iconFontFamily();
        QVERIFY(QFontDatabase::families().contains(family));
        QSignalSpy changes(qApp, &QGuiApplication::fontDatabaseChanged);
        QCOMPARE(qml::iconFontFamily(), family);
        Shell shell;
        shell.account->continueAsGuest();
        QVERIFY(QTest::qWaitForWindowExposed(shell.delegate->window()));
        const auto *avatar = shell.delegate->window()->findChild<QObject *>(QStringLiteral("avatarIcon"));
        QVERIFY(avatar);
        QCOMPARE(avatar->property("font").value<QFont>().family(), family);
        QCOMPARE(changes.size(), 0);

        // The family finds the built-in copy and never a copy of the same font that the system has
        // installed (this machine has them, from the build's packages). The copy's 'head' table is
        // its own: its checksum counts the copy's names.
        QFile builtIn(QStringLiteral(":/studymoat/fonts/StudymoatIcons.ttf"));
        QVERIFY(builtIn.open(QIODevice::ReadOnly));
        const QByteArray head = QRawFont(builtIn.readAll(), 16).fontTable("head");
        QVERIFY(!head.isEmpty());
        QCOMPARE(QRawFont::fromFont(avatar->property("font").value<QFont>()).fontTable("head"), head);
    }

    void launchBuildsWindowAndStatusItem()
    {
        Shell shell;
        QQuickWindow *window = shell.delegate->window();
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("Studymoat"));
        QVERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window));

        QStringList titles;
        for (QAction *action : shell.delegate->statusMenu()->actions())
            titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(titles, (QStringList{"SM Ready", "-", "Show Studymoat", "Start Study", "Lock Now", "Stop Guard", "-", "Quit"}));
        QVERIFY(!shell.delegate->statusMenu()->actions().first()->isEnabled());
        QCOMPARE(shell.menuEntry(QStringLiteral("Quit"))->shortcut(), QKeySequence(QKeySequence::Quit));
        QCOMPARE(shell.delegate->statusItem()->toolTip(), QStringLiteral("SM Ready"));
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    }

    void titleFollowsTheCountdown()
    {
        Shell shell;
        // A program that does not count is in front (Studymoat's own window would count).
        shell.fixture.applications.bringToFront(FakeApplications::app(7000, QStringLiteral("Xeyes")));
        shell.menuEntry(QStringLiteral("Start Study"))->trigger();
        QCOMPARE(shell.controller->session()->mode(), Mode::studying);
        shell.delegate->updateStatusItem();
        QCOMPARE(shell.delegate->statusTitle(), QStringLiteral("SM 25:00"));
        QCOMPARE(shell.delegate->statusItem()->toolTip(), QStringLiteral("SM 25:00"));
        QCOMPARE(shell.delegate->statusMenu()->actions().first()->text(), QStringLiteral("SM 25:00"));

        // Each of the guard's ticks refreshes the title, in the same step.
        shell.fixture.applications.bringToFront(FakeApplications::app(7001, QStringLiteral("Anki")));
        shell.fixture.tickFor(*shell.controller, 3);
        QCOMPARE(shell.delegate->statusTitle(), QStringLiteral("SM 24:57"));
        QCOMPARE(shell.delegate->statusItem()->toolTip(), QStringLiteral("SM 24:57"));
    }

    // The focus view shows its first screen first: the blocks below it are built once that frame is
    // on screen. Blocks and buttons draw their backdrops as shared pictures, not in layers of their
    // own: only a session keeps the still part of the window in one.
    void theFocusViewBelowItsFirstScreenFollowsTheFirstFrame()
    {
        Shell shell({}, Shell::Launch::shown);
        shell.account->continueAsGuest();
        QQuickWindow *window = shell.delegate->window();
        QVERIFY(window->findChild<QObject *>(QStringLiteral("timerText")));
        QVERIFY(!window->findChild<QObject *>(QStringLiteral("chipIdle")));
        QVERIFY(window->property("firstFramePending").toBool());
        QCOMPARE(layeredItems(window), 0);
        // So is the status item.
        QVERIFY(!shell.delegate->statusItem());

        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QObject *>(QStringLiteral("chipIdle")), 10000);
        QVERIFY(!window->property("firstFramePending").toBool());
        QVERIFY(shell.delegate->statusItem());
        QVERIFY(shell.delegate->statusItem()->isVisible());
        QCOMPARE(layeredItems(window), 0);

        shell.fixture.applications.bringToFront(FakeApplications::app(7001, QStringLiteral("Anki")));
        shell.controller->startStudy();
        // Qt Quick's software renderer (the test platform has no OpenGL) draws only what changed
        // and has no layers: there the window is drawn directly throughout.
        const bool software = window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        QTRY_COMPARE(layeredItems(window), software ? 0 : 1);
    }

    // The start compiles the interface before it loads the graphics driver. The window made from it
    // holds the view, which fills the window as it is resized, hears when the first frame is on
    // screen and goes with the window.
    void theWindowHoldsTheViewCompiledBeforeTheLaunch()
    {
        auto interface = std::make_unique<InterfaceComponents>();
        const QQmlEngine *engine = &interface->engine();
        Shell shell({}, Shell::Launch::shown, std::move(interface));
        QQuickWindow *window = shell.delegate->window();
        QVERIFY(window);
        QCOMPARE(qmlEngine(window), engine);
        const QList<QQuickItem *> shown = window->contentItem()->childItems();
        QCOMPARE(shown.size(), 1);
        QPointer<QQuickItem> view = shown.first();
        QCOMPARE(view->property("controller").value<GuardController *>(), shell.controller);
        QCOMPARE(view->parent(), window);
        QVERIFY(view->property("firstFramePending").toBool());

        window->resize(900, 640);
        QTRY_COMPARE(view->size(), QSizeF(900, 640));
        QTRY_VERIFY_WITH_TIMEOUT(!view->property("firstFramePending").toBool(), 10000);
        shell.delegate.reset();
        QVERIFY(!view);
    }

    // Started in the background there is no frame to wait for: the status item is the way to the
    // window, and it is there when the launch returns.
    void aBackgroundStartMakesTheStatusItemAtOnce()
    {
        Shell shell({}, Shell::Launch::inBackground);
        QVERIFY(shell.delegate->statusItem());
        QCOMPARE(shell.delegate->statusMenu()->actions().first()->text(), QStringLiteral("SM Ready"));
        QVERIFY(!shell.delegate->window()->isVisible() || shell.delegate->window()->windowStates() & Qt::WindowMinimized);
    }

    void aWindowOutOfSightHearsNoSeconds()
    {
        Shell shell;
        // The clock's workspace is built once a mode is chosen.
        shell.account->continueAsGuest();
        QQuickWindow *window = shell.delegate->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(shell.controller->isViewShown());
        shell.fixture.applications.bringToFront(FakeApplications::app(7001, QStringLiteral("Anki")));
        shell.controller->startStudy();
        QSignalSpy timer(shell.controller->session(), &SessionState::primaryTimerTextChanged);

        window->close(); // no tray: minimised
        QTRY_VERIFY(!shell.controller->isViewShown());
        shell.fixture.tickFor(*shell.controller, 3);
        QCOMPARE(timer.size(), 0);
        // The tray follows the ticks all the same.
        QVERIFY(shell.controller->session()->studyRemaining() <= 1497);
        QCOMPARE(shell.delegate->statusTitle(), QStringLiteral("SM ") + shell.controller->session()->primaryTimerText());

        shell.menuEntry(QStringLiteral("Show Studymoat"))->trigger();
        QTRY_VERIFY(shell.controller->isViewShown());
        QVERIFY(!timer.isEmpty());
        const auto *timerText = window->findChild<QObject *>(QStringLiteral("timerText"));
        QVERIFY(timerText);
        QCOMPARE(timerText->property("text").toString(), shell.controller->session()->primaryTimerText());
    }

    void closingKeepsTheWindowWithinReach()
    {
        Shell shell;
        QQuickWindow *window = shell.delegate->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // No tray here: a hidden window could not be brought back, so it is minimised.
        QVERIFY(!shell.delegate->isTrayAvailable());
        window->close();
        QTRY_VERIFY(isMinimized(window));
        QVERIFY(window->isVisible());
        shell.menuEntry(QStringLiteral("Show Studymoat"))->trigger();
        QCOMPARE(shell.delegate->window(), window);
        QVERIFY(isShown(window));

        // A tray that shows the status item: closing hides the same window.
        TrayWatcher tray;
        QVERIFY(tray.start());
        QTRY_VERIFY_WITH_TIMEOUT(shell.delegate->isTrayAvailable(), 10000);
        window->close();
        QVERIFY(!window->isVisible());
        QVERIFY(shell.delegate->statusItem()); // still there
        shell.menuEntry(QStringLiteral("Show Studymoat"))->trigger();
        QCOMPARE(shell.delegate->window(), window);
        QVERIFY(isShown(window));

        // The tray goes away while the window is hidden: the window comes back, minimised.
        window->close();
        QVERIFY(!window->isVisible());
        tray.stop();
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10000);
        QVERIFY(isMinimized(window));
        QVERIFY(!shell.delegate->isTrayAvailable());
    }

    void aTrayThatStartsLaterShowsTheStatusItem()
    {
        Shell shell;
        StatusNotifierItem *item = shell.delegate->ownStatusItem();
        QVERIFY(item); // Qt found no tray when the app started
        QVERIFY(!item->isRegistered());

        TrayWatcher tray;
        QVERIFY(tray.start());
        QVERIFY(tray.waitFor("registered " + item->serviceName().toUtf8()));
        QTRY_VERIFY(item->isRegistered());

        // What the host shows: the same title, tool tip, icon and menu as the tray icon.
        const QString service = item->serviceName();
        QCOMPARE(itemProperty(service, QStringLiteral("Title")).toString(), QStringLiteral("Studymoat"));
        QCOMPARE(itemProperty(service, QStringLiteral("Status")).toString(), QStringLiteral("Active"));
        QCOMPARE(qdbus_cast<NotifierToolTip>(itemProperty(service, QStringLiteral("ToolTip"))).title, QStringLiteral("SM Ready"));
        const NotifierPixmaps pixmaps = qdbus_cast<NotifierPixmaps>(itemProperty(service, QStringLiteral("IconPixmap")));
        const QImage expected = statusIcon(Mode::ready, QStringLiteral("SM")).pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
        bool sawSlotSize = false;
        for (const NotifierPixmap &pixmap : pixmaps) {
            QCOMPARE(pixmap.pixels.size(), qsizetype(pixmap.width) * pixmap.height * 4);
            if (pixmap.width != 22 || pixmap.height != 22)
                continue;
            sawSlotSize = true;
            // Network byte order: alpha, red, green, blue.
            const QRgb centre = expected.pixel(11, 11);
            const auto *bytes = reinterpret_cast<const uchar *>(pixmap.pixels.constData()) + (11 * 22 + 11) * 4;
            QCOMPARE(QList<int>({bytes[0], bytes[1], bytes[2], bytes[3]}), QList<int>({qAlpha(centre), qRed(centre), qGreen(centre), qBlue(centre)}));
        }
        QVERIFY(sawSlotSize);
        const QString menuPath = itemProperty(service, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        QCOMPARE(menuPath, QString(StatusNotifierItem::menuPath));

        const auto layout = [&] {
            const QDBusMessage reply = askAsHost(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"),
                                                 {0, -1, QStringList()});
            return reply.arguments().size() == 2 ? qdbus_cast<MenuLayoutItem>(reply.arguments().at(1)) : MenuLayoutItem();
        };
        QStringList entries;
        int startStudy = 0;
        for (const MenuLayoutItem &child : layout().children) {
            const bool separator = child.properties.value(QStringLiteral("type")).toString() == u"separator";
            const QString label = child.properties.value(QStringLiteral("label")).toString();
            entries.append(separator ? QStringLiteral("-") : label);
            if (label == u"Start Study")
                startStudy = child.id;
            if (label == u"SM Ready")
                QVERIFY(!child.properties.value(QStringLiteral("enabled")).toBool());
        }
        QCOMPARE(entries, (QStringList{"SM Ready", "-", "Show Studymoat", "Start Study", "Lock Now", "Stop Guard", "-", "Quit"}));

        // A click in the host's menu runs the entry; the title follows the mode (with a program
        // in front that does not count).
        shell.fixture.applications.bringToFront(FakeApplications::app(7000, QStringLiteral("Xeyes")));
        shell.delegate->window()->close();
        QTRY_VERIFY(isAway(shell.delegate->window()));
        const QDBusMessage clicked = askAsHost(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
                                               {startStudy, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
        QCOMPARE(clicked.type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(shell.controller->session()->mode(), Mode::studying);
        QVERIFY(isShown(shell.delegate->window()));
        shell.delegate->updateStatusItem();
        QCOMPARE(qdbus_cast<NotifierToolTip>(itemProperty(service, QStringLiteral("ToolTip"))).title, QStringLiteral("SM 25:00"));
        QTRY_COMPARE(layout().children.value(0).properties.value(QStringLiteral("label")).toString(), QStringLiteral("SM 25:00"));

        // A primary click on the icon brings the window forward.
        shell.delegate->window()->close();
        QTRY_VERIFY(!shell.delegate->window()->isVisible());
        QCOMPARE(askAsHost(service, QString(StatusNotifierItem::itemPath), QStringLiteral("org.kde.StatusNotifierItem"),
                           QStringLiteral("Activate"), {0, 0}).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_VERIFY(isShown(shell.delegate->window()));
    }

    // Where the desktop names no window in front (GNOME Shell before it loads the extension), the
    // controller hears from the window itself that it is the active one, and it counts.
    void theActiveWindowIsInFrontWhereTheDesktopNamesNothing()
    {
        Shell shell;
        QQuickWindow *window = shell.delegate->window();
        QTRY_VERIFY(window->isActive());
        QVERIFY(shell.controller->isViewActive());
        QVERIFY(!shell.fixture.applications.front);
        shell.controller->startStudy();
        const qint64 remaining = shell.controller->session()->studyRemaining();
        shell.fixture.tickFor(*shell.controller, 2);
        QCOMPARE(shell.controller->session()->activeAppName(), QStringLiteral("Studymoat"));
        QCOMPARE(shell.controller->session()->studyRemaining(), remaining - 2);
    }

    void menuActionsAndTheWindow()
    {
        // Proofs are required but the bank is empty, so the controller refuses to start.
        Shell shell(EngineFixture::configWith("\"requiredProofsToUnlock\":3"));
        QQuickWindow *window = shell.delegate->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->close();
        QTRY_VERIFY(isAway(window));

        shell.menuEntry(QStringLiteral("Start Study"))->trigger();
        QCOMPARE(shell.controller->session()->mode(), Mode::ready);
        QVERIFY(isShown(window));

        window->close();
        QTRY_VERIFY(isAway(window));
        shell.menuEntry(QStringLiteral("Lock Now"))->trigger();
        QCOMPARE(shell.controller->session()->mode(), Mode::locked);
        QVERIFY(isAway(window));
        shell.menuEntry(QStringLiteral("Stop Guard"))->trigger();
        QCOMPARE(shell.controller->session()->mode(), Mode::ready);
        QVERIFY(isAway(window));
    }

    void openedURLs()
    {
        Shell shell;
        QQuickWindow *window = shell.delegate->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->close();
        QTRY_VERIFY(isAway(window));

        // Only the exact scheme counts, yet the window comes forward either way.
        shell.delegate->openURLs({QStringLiteral("Studymoat://auth?token=a"), QStringLiteral("STUDYMOAT://auth?token=b")});
        QVERIFY(shell.callbacks.isEmpty());
        QVERIFY(isShown(window));

        window->close();
        QTRY_VERIFY(isAway(window));
        shell.delegate->openURLs({QStringLiteral("studymoat://auth?token=1&state=x"), QStringLiteral("https://example.org/"),
                                  QStringLiteral("studymoat:"), QStringLiteral("studymoat://AUTH?token=2")});
        QCOMPARE(shell.callbacks, (QStringList{"studymoat://auth?token=1&state=x", "studymoat:", "studymoat://AUTH?token=2"}));
        QVERIFY(isShown(window));
    }

    void notices_data()
    {
        QTest::addColumn<Mode>("from");
        QTest::addColumn<Mode>("to");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("text");
        const int en = int(AppLanguage::english), ru = int(AppLanguage::russian);
        QTest::newRow("break earned") << Mode::studying << Mode::breakTime << en
                                      << "Break earned: 45:00 until the next session.";
        QTest::newRow("break earned, Russian") << Mode::studying << Mode::breakTime << ru
                                               << "Перерыв заработан: 45:00 до следующей сессии.";
        QTest::newRow("break over") << Mode::breakTime << Mode::ready << en
                                    << "The break is over. Start the next session when you are ready.";
        QTest::newRow("lock") << Mode::ready << Mode::locked << en << "";
        QTest::newRow("stop during a session") << Mode::studying << Mode::ready << en << "";
        QTest::newRow("manual break from ready") << Mode::ready << Mode::breakTime << en << "";
    }

    void notices()
    {
        QFETCH(Mode, from);
        QFETCH(Mode, to);
        QFETCH(int, language);
        QFETCH(QString, text);
        QCOMPARE(AppDelegate::modeChangeNotice(from, to, 2700, AppLanguage(language)), text);
    }

    void aCompletedSessionIsNoticedWhileTheWindowIsAway()
    {
        // A one-minute session in an allowed study app, with the window closed.
        Shell shell(EngineFixture::configWith("\"studyMinutes\":1,\"breakMinutes\":2"));
        // Qt found no tray, so the notices go to the desktop's notification service.
        QVERIFY(shell.delegate->ownStatusItem());
        NotificationService service;
        QVERIFY(service.start());
        QSignalSpy notices(shell.delegate.get(), &AppDelegate::noticeShown);
        shell.delegate->window()->close();
        QTRY_VERIFY(isAway(shell.delegate->window()));
        shell.fixture.applications.bringToFront(FakeApplications::app(7002, QStringLiteral("Anki")));
        shell.controller->startStudy();
        for (int second = 0; second < 100 && shell.controller->session()->mode() == Mode::studying; ++second)
            shell.fixture.tickFor(*shell.controller, 1);
        QCOMPARE(shell.controller->session()->mode(), Mode::breakTime);
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Break earned: 02:00 until the next session."));
        QVERIFY(service.waitFor("notice 1 0 Studymoat|studymoat|Studymoat|Break earned: 02:00 until the next session.|8000\n"));

        shell.fixture.tickFor(*shell.controller, 120);
        QCOMPARE(shell.controller->session()->mode(), Mode::ready);
        QTRY_COMPARE(notices.size(), 2);
        QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("The break is over. Start the next session when you are ready."));
        // It takes the place of the first.
        QVERIFY(service.waitFor("notice 1 1 Studymoat|studymoat|Studymoat|The break is over. Start the next session when you are ready.|8000\n"));

        // With no notification service nothing claims the notice was shown.
        service.stop();
        shell.controller->startStudy();
        for (int second = 0; second < 100 && shell.controller->session()->mode() == Mode::studying; ++second)
            shell.fixture.tickFor(*shell.controller, 1);
        QCOMPARE(shell.controller->session()->mode(), Mode::breakTime);
        QTest::qWait(500);
        QCOMPARE(notices.size(), 2);
    }

    // The start-at-login switch reports a failure in the interface's language, before and after a switch.
    void startAtLoginFollowsTheLanguage()
    {
        Shell shell;
        shell.controller->settings()->setLanguage(AppLanguage::russian);
        QTemporaryDir home;
        QFile blocker(home.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        StartAtLogin login(blocker.fileName() + QStringLiteral("/autostart"), QStringLiteral("/usr/bin/studymoat"));
        shell.delegate->setStartAtLogin(&login);
        login.setEnabled(true);
        QVERIFY2(login.errorText().startsWith(QStringLiteral("Не удалось записать ")), qPrintable(login.errorText()));
        shell.controller->settings()->setLanguage(AppLanguage::english);
        QVERIFY2(login.errorText().startsWith(QStringLiteral("Could not write ")), qPrintable(login.errorText()));
    }

    void callbacksReachTheSignIn()
    {
        // The shell's real handler: a callback that answers no sign-in started here is refused.
        Shell shell;
        AppDelegate delegate(*shell.controller, *shell.account,
                             [&shell](const QString &url) { shell.account->handleAuthCallback(url); });
        delegate.openURLs({QStringLiteral("studymoat://auth?token=abc&email=a%40b.c&state=unknown")});
        QCOMPARE(shell.account->accessMode(), AccountFlows::AccessMode::none);
        QCOMPARE(shell.account->statusText(), L10n::t(u"auth_failed", shell.controller->settings()->language()));
    }
};

QTEST_MAIN(AppDelegateTest)
#include "tst_app_delegate.moc"
