// The shell around a real controller: the real window with the real interface (offscreen), the status
// item's title and menu, and the delivery of opened URLs.

#include "app_delegate.h"
#include "offline_app.h"
#include "status_item.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Studymoat_UIPlugin)

using namespace studymoat;
using namespace studymoat::testing;
using Mode = GuardController::Mode;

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

        explicit Shell(const QByteArray &config = {}) : app([](const QUrl &) {}, config)
        {
            delegate = std::make_unique<AppDelegate>(*controller, *account,
                                                     [this](const QString &url) { callbacks.append(url); });
            delegate->applicationDidFinishLaunching();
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
        QCOMPARE(statusItemTitle(mode, study, breakSeconds), title);
        QCOMPARE(statusIconText(mode, study, breakSeconds), iconText);
        QVERIFY(!statusIcon(mode, iconText).pixmap(22, 22).isNull());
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
        QVERIFY(shell.delegate->statusTimer().isActive());
        QCOMPARE(shell.delegate->statusTimer().interval(), 1000);
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    }

    void titleFollowsTheCountdown()
    {
        Shell shell;
        shell.menuEntry(QStringLiteral("Start Study"))->trigger();
        QCOMPARE(shell.controller->mode(), Mode::studying);
        shell.delegate->updateStatusItem();
        QCOMPARE(shell.delegate->statusTitle(), QStringLiteral("SM 25:00"));
        QCOMPARE(shell.delegate->statusItem()->toolTip(), QStringLiteral("SM 25:00"));
        QCOMPARE(shell.delegate->statusMenu()->actions().first()->text(), QStringLiteral("SM 25:00"));

        // The status timer refreshes the title on its own.
        shell.fixture.applications.bringToFront(FakeApplications::app(7001, QStringLiteral("Anki")));
        shell.fixture.tickFor(*shell.controller, 3);
        QTRY_COMPARE_WITH_TIMEOUT(shell.delegate->statusTitle(), QStringLiteral("SM 24:57"), 3000);
    }

    void closingHidesAndShowBringsTheSameWindowBack()
    {
        Shell shell;
        QQuickWindow *window = shell.delegate->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->close();
        QVERIFY(!window->isVisible());
        QVERIFY(shell.delegate->statusItem()); // still there

        shell.menuEntry(QStringLiteral("Show Studymoat"))->trigger();
        QCOMPARE(shell.delegate->window(), window);
        QVERIFY(window->isVisible());
    }

    void menuActionsAndTheWindow()
    {
        // Proofs are required but the bank is empty, so the controller refuses to start.
        Shell shell(EngineFixture::configWith("\"requiredProofsToUnlock\":3"));
        QQuickWindow *window = shell.delegate->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->close();

        shell.menuEntry(QStringLiteral("Start Study"))->trigger();
        QCOMPARE(shell.controller->mode(), Mode::ready);
        QVERIFY(window->isVisible());

        window->close();
        shell.menuEntry(QStringLiteral("Lock Now"))->trigger();
        QCOMPARE(shell.controller->mode(), Mode::locked);
        QVERIFY(!window->isVisible());
        shell.menuEntry(QStringLiteral("Stop Guard"))->trigger();
        QCOMPARE(shell.controller->mode(), Mode::ready);
        QVERIFY(!window->isVisible());
    }

    void openedURLs()
    {
        Shell shell;
        QQuickWindow *window = shell.delegate->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->close();

        // Only the exact scheme counts, yet the window comes forward either way.
        shell.delegate->openURLs({QStringLiteral("Studymoat://auth?token=a"), QStringLiteral("STUDYMOAT://auth?token=b")});
        QVERIFY(shell.callbacks.isEmpty());
        QVERIFY(window->isVisible());

        window->close();
        shell.delegate->openURLs({QStringLiteral("studymoat://auth?token=1&state=x"), QStringLiteral("https://example.org/"),
                                  QStringLiteral("studymoat:"), QStringLiteral("studymoat://AUTH?token=2")});
        QCOMPARE(shell.callbacks, (QStringList{"studymoat://auth?token=1&state=x", "studymoat:", "studymoat://AUTH?token=2"}));
        QVERIFY(window->isVisible());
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
        QSignalSpy notices(shell.delegate.get(), &AppDelegate::noticeShown);
        shell.delegate->window()->close();
        shell.fixture.applications.bringToFront(FakeApplications::app(7002, QStringLiteral("Anki")));
        shell.controller->startStudy();
        for (int second = 0; second < 100 && shell.controller->mode() == Mode::studying; ++second)
            shell.fixture.tickFor(*shell.controller, 1);
        QCOMPARE(shell.controller->mode(), Mode::breakTime);
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Break earned: 02:00 until the next session."));

        shell.fixture.tickFor(*shell.controller, 120);
        QCOMPARE(shell.controller->mode(), Mode::ready);
        QTRY_COMPARE(notices.size(), 2);
        QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("The break is over. Start the next session when you are ready."));
    }

    void callbacksReachTheSignIn()
    {
        // The shell's real handler: a callback that answers no sign-in started here is refused.
        Shell shell;
        AppDelegate delegate(*shell.controller, *shell.account,
                             [&shell](const QString &url) { shell.account->handleAuthCallback(url); });
        delegate.openURLs({QStringLiteral("studymoat://auth?token=abc&email=a%40b.c&state=unknown")});
        QCOMPARE(shell.controller->accessMode(), GuardController::AccessMode::none);
        QCOMPARE(shell.controller->authStatusText(), L10n::t(u"auth_failed", shell.controller->language()));
    }
};

QTEST_MAIN(AppDelegateTest)
#include "tst_app_delegate.moc"
