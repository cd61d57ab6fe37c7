// The guard engine on the real Linux services: real processes ended through the real signalling,
// the real active window of an X server. Only time is the test's.
#include "engine_fixture.h"
#include "linux_idle_source.h"
#include "linux_running_applications.h"

#include <QDBusConnection>
#include <QLocale>
#include <QProcess>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

QProcessEnvironment withDisplay(const QByteArray &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display));
    return environment;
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
        GuardServices services = fixture.services();
        services.applications = &applications;
        services.idle = &idle;
        GuardController controller(services);

        controller.lockNow();
        QProcess blocked;
        blocked.start(program, {QStringLiteral("--ignore-term")});
        QVERIFY(blocked.waitForReadyRead(10000));

        fixture.tickFor(controller, 1);
        QCOMPARE(controller.blockedRunningAppNames(), QStringList{name});
        QCOMPARE(EngineFixture::eventTexts(controller).first(), QStringLiteral("Closed %1.").arg(name));
        QVERIFY2(!blocked.waitForFinished(300), "a process that ignores the quit request is still running");

        fixture.tickFor(controller, 5);
        QCOMPARE(blocked.state(), QProcess::Running);
        fixture.tickFor(controller, 1);
        QVERIFY(blocked.waitForFinished(10000));
        QCOMPARE(blocked.exitStatus(), QProcess::CrashExit);
        QCOMPARE(EngineFixture::eventTexts(controller).first(), QStringLiteral("Force closed %1.").arg(name));
        fixture.tickFor(controller, 1);
        QVERIFY(controller.blockedRunningAppNames().isEmpty());
        // The test itself matched nothing and is alive to tell.
        QVERIFY(EngineFixture::eventTexts(controller).filter(QStringLiteral("tst_guard_on_linux")).isEmpty());
    }

    void frontmostWindowNamesTheActiveApp()
    {
        QVERIFY2(!m_display.isEmpty(), "STUDYMOAT_TEST_DISPLAY is not set: run the tests through scripts/test-session.sh");
        EngineFixture fixture;
        auto clock = std::make_shared<SystemClock>();
        auto x11 = std::make_shared<X11Session>(m_display, clock);
        LinuxRunningApplications applications(x11);
        LinuxIdleSource idle(QDBusConnection::sessionBus(), x11, clock);
        GuardServices services = fixture.services();
        services.applications = &applications;
        services.idle = &idle;
        GuardController controller(services);

        QProcess xterm;
        xterm.setProcessEnvironment(withDisplay(m_display));
        xterm.start(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("40x8+40+40")});
        QVERIFY(xterm.waitForStarted());
        const std::optional<RunningApplication> expected = applications.applicationForProcess(qint32(xterm.processId()));
        QVERIFY(expected && expected->localizedName);
        // Activate its window the way a user's click does, until the window manager has it in front.
        const auto activate = [&] {
            QProcess tool;
            tool.setProcessEnvironment(withDisplay(m_display));
            tool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"),
                                                    QString::number(xterm.processId()), QStringLiteral("windowactivate"),
                                                    QStringLiteral("--sync")});
            tool.waitForFinished(5000);
            controller.tick();
            return controller.activeAppName();
        };
        QTRY_COMPARE_WITH_TIMEOUT(activate(), *expected->localizedName, 30000);
        QVERIFY(controller.activeAppName() != QStringLiteral("Unknown"));
        QVERIFY(controller.idleSeconds() >= 0);
        xterm.kill();
        xterm.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(GuardOnLinuxTest)
#include "tst_guard_on_linux.moc"
