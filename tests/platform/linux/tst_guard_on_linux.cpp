// The guard engine on the real Linux services: real processes ended through the real signalling,
// the real active window of an X server. Only time is the test's.
#include "engine_fixture.h"
#include "linux_idle_source.h"
#include "linux_running_applications.h"
#include "x11_test_window.h"

#include <QDBusConnection>
#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

QProcessEnvironment withDisplay(const QByteArray &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display));
    return environment;
}

// Activates the first window of a process the way a user's click does; false when it has none yet.
bool activateWindowOf(const QByteArray &display, qint64 pid)
{
    QProcess tool;
    tool.setProcessEnvironment(withDisplay(display));
    tool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                           QString::number(pid), QStringLiteral("windowactivate"), QStringLiteral("--sync")});
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// A private Firefox profile that sends every request to a closed loopback port and skips the first
// run: nothing leaves the machine.
void writeLoopbackFirefoxProfile(const QString &folder)
{
    QFile prefs(folder + QStringLiteral("/user.js"));
    QVERIFY(prefs.open(QIODevice::WriteOnly));
    prefs.write(R"(user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.no_proxies_on", "");
user_pref("network.proxy.allow_hijacking_localhost", true);
user_pref("network.dns.disabled", true);
user_pref("network.trr.mode", 5);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRunURL", "");
user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("extensions.blocklist.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
)");
}

} // namespace

class GuardOnLinuxTest : public QObject
{
    Q_OBJECT

    QByteArray m_display = qgetenv("STUDYMOAT_TEST_DISPLAY");

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void blockedProgramIsAskedToQuitThenKilled()
    {
        EngineFixture fixture;
        // A copy under a name of its own, so that the guard ends this process and none that other
        // tests running at the same time started.
        const QString name = QStringLiteral("guarded_game_%1").arg(QCoreApplication::applicationPid());
        const QString program = fixture.root.filePath(name);
        QVERIFY(QFile::copy(QStringLiteral(LINUX_TEST_CHILD), program));
        QVERIFY(QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"blockedApps\":[\"" + name.toUtf8() + "\"]"));
        LinuxRunningApplications applications(nullptr);
        NoIdleSource idle;
        GuardController controller(fixture.servicesWith(applications, idle));

        controller.lockNow();
        QProcess blocked;
        blocked.start(program, {QStringLiteral("--ignore-term")});
        QVERIFY(blocked.waitForReadyRead(10000));

        fixture.tickFor(controller, 1);
        QCOMPARE(controller.session()->blockedRunningAppNames(), QStringList{name});
        QCOMPARE(EngineFixture::eventTexts(controller).first(), QStringLiteral("Closed %1.").arg(name));
        QVERIFY2(!blocked.waitForFinished(300), "a process that ignores the quit request is still running");

        fixture.tickFor(controller, 5);
        QCOMPARE(blocked.state(), QProcess::Running);
        fixture.tickFor(controller, 1);
        QVERIFY(blocked.waitForFinished(10000));
        QCOMPARE(blocked.exitStatus(), QProcess::CrashExit);
        QCOMPARE(EngineFixture::eventTexts(controller).first(), QStringLiteral("Force closed %1.").arg(name));
        fixture.tickFor(controller, 1);
        QVERIFY(controller.session()->blockedRunningAppNames().isEmpty());
        // The test itself matched nothing and is alive to tell.
        QVERIFY(EngineFixture::eventTexts(controller).filter(QStringLiteral("tst_guard_on_linux")).isEmpty());
    }

    // The blocked program's file copied under another name into another folder is still that
    // program: the guard ends it, by the name of its desktop entry.
    void blockedProgramCopiedElsewhereIsEnded()
    {
        EngineFixture fixture;
        // Names of this run's own, so that no process of a test running beside this one matches.
        const QString entryName = QStringLiteral("Guarded Game %1").arg(QCoreApplication::applicationPid());
        QVERIFY(QDir().mkpath(fixture.root.filePath(QStringLiteral("applications"))));
        QVERIFY(QDir().mkpath(fixture.root.filePath(QStringLiteral("game"))));
        QVERIFY(QDir().mkpath(fixture.root.filePath(QStringLiteral("homework"))));
        const QString original = fixture.root.filePath(QStringLiteral("game/guarded-game"));
        QVERIFY(QFile::copy(QStringLiteral(LINUX_TEST_CHILD), original));
        QFile entry(fixture.root.filePath(QStringLiteral("applications/guarded-game.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=" + entryName.toUtf8() + "\nExec=" + QFile::encodeName(original) + "\n");
        entry.close();
        const QString copy = fixture.root.filePath(QStringLiteral("homework/essay-%1").arg(QCoreApplication::applicationPid()));
        QVERIFY(QFile::copy(original, copy));
        QVERIFY(QFile(copy).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"blockedApps\":[\"" + entryName.toUtf8() + "\"]"));
        LinuxRunningApplications applications(std::shared_ptr<X11Session>(),
                                              linuxdesktop::DesktopEntryIndex({fixture.root.filePath(QStringLiteral("applications"))}));
        NoIdleSource idle;
        GuardController controller(fixture.servicesWith(applications, idle));

        controller.lockNow();
        QProcess disguised;
        disguised.start(copy, QStringList());
        QVERIFY(disguised.waitForReadyRead(10000));
        fixture.tickFor(controller, 1);
        QCOMPARE(controller.session()->blockedRunningAppNames(), QStringList{entryName});
        QVERIFY(disguised.waitForFinished(10000));
        QCOMPARE(EngineFixture::eventTexts(controller).first(), QStringLiteral("Closed %1.").arg(entryName));
    }

    void frontmostWindowNamesTheActiveApp()
    {
        QVERIFY2(!m_display.isEmpty(), "STUDYMOAT_TEST_DISPLAY is not set: run the tests through scripts/test-session.sh");
        EngineFixture fixture;
        auto clock = std::make_shared<SystemClock>();
        auto x11 = std::make_shared<X11Session>(m_display, clock);
        LinuxRunningApplications applications(x11);
        LinuxIdleSource idle(QDBusConnection::sessionBus(), x11, clock);
        GuardController controller(fixture.servicesWith(applications, idle));

        QProcess xterm;
        xterm.setProcessEnvironment(withDisplay(m_display));
        xterm.start(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("40x8+40+40")});
        QVERIFY(xterm.waitForStarted());
        const std::optional<RunningApplication> expected = applications.applicationForProcess(qint32(xterm.processId()));
        QVERIFY(expected && expected->localizedName);
        // Activate its window the way a user's click does, until the window manager has it in front.
        const auto activate = [&] {
            activateWindowOf(m_display, xterm.processId());
            controller.tick();
            return controller.session()->activeAppName();
        };
        QTRY_COMPARE_WITH_TIMEOUT(activate(), *expected->localizedName, 30000);
        QVERIFY(controller.session()->activeAppName() != QStringLiteral("Unknown"));
        QVERIFY(controller.session()->idleSeconds() >= 0);
        xterm.kill();
        xterm.waitForFinished();
    }

    // With a fresh home and the built-in settings, a session counts while Studymoat itself or a
    // real study program from Debian is in front, named by its real desktop entry; another program
    // pauses it.
    void builtInStudyAppsCount_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("counts");
        QTest::newRow("Studymoat's own window") << "" << "" << true;
        QTest::newRow("Document Viewer") << "evince" << "Document Viewer" << true;
        QTest::newRow("Firefox ESR") << "firefox-esr" << "Firefox ESR" << true;
        QTest::newRow("a program that is not for study") << "xterm" << "XTerm" << false;
    }

    void builtInStudyAppsCount()
    {
        QFETCH(QString, program);
        QFETCH(QString, name);
        QFETCH(bool, counts);
        QVERIFY2(!m_display.isEmpty(), "STUDYMOAT_TEST_DISPLAY is not set: run the tests through scripts/test-session.sh");
        EngineFixture fixture; // an empty storage folder: the built-in settings
        auto clock = std::make_shared<SystemClock>();
        auto x11 = std::make_shared<X11Session>(m_display, clock);
        LinuxRunningApplications applications(x11);
        NoIdleSource idle;
        GuardController controller(fixture.servicesWith(applications, idle));

        TestWindow ownWindow(m_display);
        QProcess other;
        QTemporaryDir profile;
        qint64 pid = QCoreApplication::applicationPid();
        if (program.isEmpty()) {
            QVERIFY(ownWindow.isValid());
            ownWindow.setCardinal("_NET_WM_PID", quint32(pid));
            ownWindow.map();
        } else {
            QProcessEnvironment environment = withDisplay(m_display);
            environment.insert(QStringLiteral("HOME"), profile.path());
            QStringList arguments;
            if (program == u"firefox-esr") {
                writeLoopbackFirefoxProfile(profile.path());
                arguments = {QStringLiteral("--no-remote"), QStringLiteral("--profile"), profile.path(), QStringLiteral("about:blank")};
            }
            other.setProcessEnvironment(environment);
            other.start(program, arguments);
            QVERIFY2(other.waitForStarted(), qPrintable(program + QStringLiteral(" did not start")));
            pid = other.processId();
        }
        const auto frontName = [&] {
            if (program.isEmpty()) {
                QProcess tool;
                tool.setProcessEnvironment(withDisplay(m_display));
                tool.start(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(ownWindow.id())});
                tool.waitForFinished(10000);
            } else {
                activateWindowOf(m_display, pid);
            }
            const std::optional<RunningApplication> front = applications.frontmostApplication();
            return front && front->processIdentifier == pid ? front->localizedName.value_or(QString()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!frontName().isEmpty(), 60000);
        if (!name.isEmpty())
            QCOMPARE(frontName(), name);

        controller.startStudy(); // the first second is judged at once
        const qint64 full = boundedMinutesToSeconds(GuardConfig::defaults().studyMinutes);
        QCOMPARE(controller.session()->studyRemaining(), counts ? full - 1 : full);
        if (!counts)
            QCOMPARE(controller.session()->statusMessage(), QStringLiteral("Paused: %1 is not in allowed study apps.").arg(name));
        controller.stopGuard();
        if (other.state() != QProcess::NotRunning) {
            other.terminate();
            if (!other.waitForFinished(10000)) {
                other.kill();
                other.waitForFinished();
            }
        }
    }
};

QTEST_GUILESS_MAIN(GuardOnLinuxTest)
#include "tst_guard_on_linux.moc"
