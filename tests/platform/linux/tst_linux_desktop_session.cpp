// The frontmost application and the idle time against real X servers (the session's Xvfb with
// openbox, and private ones this test starts and stops) and against idle monitors on a private bus.
#include "fake_system.h"
#include "linux_idle_source.h"
#include "linux_running_applications.h"
#include "x11_test_window.h"

#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

using namespace studymoat;
using Source = LinuxIdleSource::Source;
using studymoat::testing::TestWindow;

namespace {

QProcessEnvironment withDisplay(const QByteArray &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display));
    return environment;
}

// Runs an X tool (xdotool) against one display; returns its output, or nullopt when it failed.
std::optional<QByteArray> runTool(const QByteArray &display, const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(withDisplay(display));
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

// An X server of this test's own, so that nothing else moves its idle counter, and so that it can
// be taken away.
class PrivateXServer
{
public:
    ~PrivateXServer() { stop(); }

    bool start(const QString &display = QString())
    {
        QStringList arguments = display.isEmpty() ? QStringList{QStringLiteral("-displayfd"), QStringLiteral("1")} : QStringList{display};
        arguments << QStringLiteral("-screen") << QStringLiteral("0") << QStringLiteral("640x480x24") << QStringLiteral("-nolisten")
                  << QStringLiteral("tcp") << QStringLiteral("-noreset");
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start(QStringLiteral("Xvfb"), arguments);
        if (!m_server.waitForStarted(5000))
            return false;
        if (display.isEmpty()) {
            QByteArray output;
            while (!output.contains('\n')) {
                if (!m_server.waitForReadyRead(10000))
                    return false;
                output += m_server.readAllStandardOutput();
            }
            m_display = ':' + output.trimmed();
        } else {
            m_display = display.toLocal8Bit();
        }
        // Ready once a client gets in.
        for (int i = 0; i < 500; ++i) {
            xcb_connection_t *connection = xcb_connect(m_display.constData(), nullptr);
            const bool ok = !xcb_connection_has_error(connection);
            xcb_disconnect(connection);
            if (ok)
                return true;
            QTest::qWait(10);
        }
        return false;
    }
    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    QByteArray display() const { return m_display; }

private:
    QProcess m_server;
    QByteArray m_display;
};

// A session bus of this test's own, with fake idle monitors on it.
class PrivateBus
{
public:
    ~PrivateBus()
    {
        for (auto &service : m_services)
            stopService(*service);
        m_connection.reset();
        if (m_connected)
            QDBusConnection::disconnectFromBus(m_name);
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    bool start()
    {
        if (!m_folder.isValid())
            return false;
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                        QStringLiteral("--address=unix:path=") + m_folder.filePath(QStringLiteral("bus"))});
        if (!m_daemon.waitForStarted(5000))
            return false;
        QByteArray output;
        while (!output.contains('\n')) {
            if (!m_daemon.waitForReadyRead(10000))
                return false;
            output += m_daemon.readAllStandardOutput();
        }
        m_address = QString::fromLocal8Bit(output.trimmed());
        static int count = 0;
        m_name = QStringLiteral("private-bus-%1").arg(++count);
        m_connected = true;
        m_connection = QDBusConnection::connectToBus(m_address, m_name);
        return m_connection->isConnected();
    }
    QDBusConnection connection() const { return *m_connection; }

    // kind: "mutter" or "screensaver".
    QProcess *startService(const QString &kind, quint64 milliseconds)
    {
        auto service = std::make_unique<QProcess>();
        service->start(QStringLiteral(FAKE_IDLE_MONITOR), {m_address, kind, QString::number(milliseconds)});
        if (!service->waitForStarted(5000))
            return nullptr;
        QByteArray output;
        while (!output.contains("ready")) {
            if (!service->waitForReadyRead(10000))
                return nullptr;
            output += service->readAllStandardOutput();
        }
        m_services.push_back(std::move(service));
        return m_services.back().get();
    }
    void stopAll(const QString &kind)
    {
        for (auto &service : m_services) {
            if (service->arguments().value(1) == kind)
                stopService(*service);
        }
    }
    static void stopService(QProcess &service)
    {
        if (service.state() == QProcess::NotRunning)
            return;
        service.kill();
        service.waitForFinished(5000);
    }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QString m_name;
    bool m_connected = false;
    std::optional<QDBusConnection> m_connection;
    std::vector<std::unique_ptr<QProcess>> m_services;
};

QDBusConnection noBus()
{
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/studymoat-no-bus"), QStringLiteral("no-bus"));
}

} // namespace

class TestLinuxDesktopSession : public QObject
{
    Q_OBJECT

private:
    QByteArray m_display;
    std::shared_ptr<X11Session> m_x11;
    std::unique_ptr<LinuxRunningApplications> m_apps;

    // The tests that need the session's X server fail without it: they must run for real.
    bool haveDisplay()
    {
        if (m_display.isEmpty())
            qWarning("STUDYMOAT_TEST_DISPLAY is not set: run the tests through scripts/test-session.sh");
        return !m_display.isEmpty();
    }

    void activate(quint32 window)
    {
        QVERIFY(runTool(m_display, QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)}));
    }

    // Other tests share this display and may take the focus: activate until it holds.
    std::optional<RunningApplication> frontAfterActivating(quint32 window, qint32 expectedPid)
    {
        std::optional<RunningApplication> front;
        for (int attempt = 0; attempt < 20; ++attempt) {
            activate(window);
            front = m_apps->frontmostApplication();
            if (front && front->processIdentifier == expectedPid)
                break;
            QTest::qWait(100);
        }
        return front;
    }

private slots:
    void initTestCase()
    {
        m_display = qgetenv("STUDYMOAT_TEST_DISPLAY");
        m_x11 = std::make_shared<X11Session>(m_display, std::make_shared<SystemClock>());
        m_apps = std::make_unique<LinuxRunningApplications>(m_x11);
    }

    void frontmostIsTheActiveWindowsApplication()
    {
        QVERIFY(haveDisplay());
        QProcess xterm;
        xterm.setProcessEnvironment(withDisplay(m_display));
        xterm.start(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("40x8+10+10"), QStringLiteral("-e"),
                                               QStringLiteral("sleep"), QStringLiteral("300")});
        QVERIFY(xterm.waitForStarted());
        const qint32 pid = qint32(xterm.processId());
        const std::optional<QByteArray> found =
            runTool(m_display, QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--pid"), QString::number(pid)});
        QVERIFY(found);
        const quint32 window = found->split('\n').first().toUInt();
        QVERIFY(window != 0);

        const std::optional<RunningApplication> front = frontAfterActivating(window, pid);
        QVERIFY(front);
        QCOMPARE(front->processIdentifier, pid);
        QCOMPARE(front->localizedName, std::optional<QString>(QStringLiteral("Fixture Terminal")));
        QCOMPARE(front->bundleIdentifier, std::optional<QString>(QStringLiteral("fixture-terminal")));

        // Between two activations the root briefly names no window: that keeps the answer for one tick.
        TestWindow root(m_display);
        QVERIFY(root.isValid());
        root.setActiveWindowOnRoot(0);
        QCOMPARE(m_apps->frontmostApplication(), front);
        QCOMPARE(m_apps->frontmostApplication(), std::nullopt);

        xterm.kill();
        xterm.waitForFinished();
    }

    void windowWithoutPidIsFoundThroughItsClient()
    {
        QVERIFY(haveDisplay());
        TestWindow window(m_display);
        QVERIFY(window.isValid());
        window.setString(XCB_ATOM_WM_CLASS, QByteArray("probe\0StudymoatProbe\0", 21));
        window.map();
        const std::optional<RunningApplication> front = frontAfterActivating(window.id(), qint32(::getpid()));
        QVERIFY(front);
        QCOMPARE(front->processIdentifier, qint32(::getpid()));
        QCOMPARE(front->localizedName, std::optional<QString>(QStringLiteral("tst_linux_desktop_session")));
    }

    void windowOfAnotherMachineIsNamedByItsClass()
    {
        QVERIFY(haveDisplay());
        // Forwarded from another machine: its pid means nothing here, its class still names it.
        TestWindow window(m_display);
        QVERIFY(window.isValid());
        window.setString(XCB_ATOM_WM_CLASS, QByteArray("fixtureapp\0FixtureApp\0", 22));
        window.setString(XCB_ATOM_WM_CLIENT_MACHINE, "elsewhere.invalid");
        window.setCardinal("_NET_WM_PID", quint32(::getpid()));
        window.map();
        std::optional<RunningApplication> front;
        for (int attempt = 0; attempt < 20; ++attempt) {
            activate(window.id());
            front = m_apps->frontmostApplication();
            if (front && front->localizedName == u"Fixture App")
                break;
            QTest::qWait(100);
        }
        QVERIFY(front);
        QCOMPARE(front->localizedName, std::optional<QString>(QStringLiteral("Fixture App")));
        QCOMPARE(front->bundleIdentifier, std::optional<QString>(QStringLiteral("org.studymoat.FixtureApp")));
        QVERIFY(front->processIdentifier != qint32(::getpid()));
    }

    void idleGrowsUntilInput()
    {
        PrivateXServer server;
        QVERIFY(server.start());
        const auto clock = std::make_shared<SystemClock>();
        LinuxIdleSource idle(noBus(), std::make_shared<X11Session>(server.display(), clock), clock);
        QTest::qWait(2300);
        const qint64 before = idle.idleSeconds();
        QCOMPARE(idle.lastSource(), Source::x11);
        QVERIFY2(before >= 2, QByteArray::number(before));
        QVERIFY(runTool(server.display(), QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("7"), QStringLiteral("9")}));
        QTRY_VERIFY(idle.idleSeconds() < before && idle.idleSeconds() <= 1);
    }

    void survivesTheXServerGoingAway()
    {
        PrivateXServer server;
        QVERIFY(server.start());
        const auto clock = std::make_shared<testing::ManualClock>();
        const auto x11 = std::make_shared<X11Session>(server.display(), clock);
        LinuxRunningApplications apps(x11);
        LinuxIdleSource idle(noBus(), x11, clock);
        idle.idleSeconds();
        QCOMPARE(idle.lastSource(), Source::x11);
        QCOMPARE(apps.frontmostApplication(), std::nullopt); // no window manager, no active window
        QCOMPARE(x11->connectionAttempts(), 1);

        server.stop();
        for (int tick = 0; tick < 10; ++tick) {
            QCOMPARE(idle.idleSeconds(), 0);
            QCOMPARE(apps.frontmostApplication(), std::nullopt);
        }
        QCOMPARE(idle.lastSource(), Source::none);
        QVERIFY(!x11->isConnected());
        QVERIFY(x11->connectionAttempts() <= 2); // one retry at once, then it waits

        // The server comes back: found again once the wait is over, not at every tick before.
        PrivateXServer again;
        QVERIFY(again.start(QString::fromLocal8Bit(server.display())));
        const int attempts = x11->connectionAttempts();
        idle.idleSeconds();
        QCOMPARE(x11->connectionAttempts(), attempts);
        clock->advance(120);
        idle.idleSeconds();
        QCOMPARE(idle.lastSource(), Source::x11);
        QVERIFY(x11->isConnected());
    }

    void noDisplayAndNoBus()
    {
        const auto clock = std::make_shared<testing::ManualClock>();
        const auto x11 = std::make_shared<X11Session>(QByteArray(), clock);
        LinuxRunningApplications apps(x11);
        LinuxIdleSource idle(noBus(), x11, clock);
        for (int tick = 0; tick < 5; ++tick) {
            QCOMPARE(apps.frontmostApplication(), std::nullopt);
            QCOMPARE(idle.idleSeconds(), 0);
            clock->advance(3600);
        }
        QCOMPARE(idle.lastSource(), Source::none);
        QCOMPARE(x11->connectionAttempts(), 0);
        LinuxIdleSource withoutX(noBus(), nullptr, clock);
        QCOMPARE(withoutX.idleSeconds(), 0);
    }

    void readsTheSessionsIdleMonitor_data()
    {
        QTest::addColumn<bool>("mutter");
        QTest::addColumn<bool>("screenSaver");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<Source>("source");
        QTest::newRow("GNOME") << true << false << qint64(7) << Source::mutter;
        QTest::newRow("screen saver") << false << true << qint64(4) << Source::screenSaver;
        QTest::newRow("both") << true << true << qint64(7) << Source::mutter;
        QTest::newRow("neither") << false << false << qint64(0) << Source::none;
    }
    void readsTheSessionsIdleMonitor()
    {
        QFETCH(bool, mutter);
        QFETCH(bool, screenSaver);
        PrivateBus bus;
        QVERIFY(bus.start());
        if (mutter)
            QVERIFY(bus.startService(QStringLiteral("mutter"), 7300));
        if (screenSaver)
            QVERIFY(bus.startService(QStringLiteral("screensaver"), 4200));
        LinuxIdleSource idle(bus.connection(), nullptr, std::make_shared<testing::ManualClock>());
        QTEST(idle.idleSeconds(), "seconds");
        QTEST(idle.lastSource(), "source");
    }

    void looksForAMissingMonitorOnlyNowAndThen()
    {
        PrivateBus bus;
        QVERIFY(bus.start());
        QProcess *monitor = bus.startService(QStringLiteral("mutter"), 7300);
        QVERIFY(monitor);
        const auto clock = std::make_shared<testing::ManualClock>();
        LinuxIdleSource idle(bus.connection(), nullptr, clock);
        QCOMPARE(idle.idleSeconds(), 7);

        // The monitor goes away: the next reading falls back at once, without waiting for a time-out.
        PrivateBus::stopService(*monitor);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(idle.idleSeconds(), 0);
        QCOMPARE(idle.lastSource(), Source::none);
        QVERIFY(timer.elapsed() < LinuxIdleSource::callTimeoutMilliseconds * 3);

        // It comes back: not looked for in every tick, but again after a while.
        QVERIFY(bus.startService(QStringLiteral("mutter"), 9100));
        clock->advance(1);
        QCOMPARE(idle.idleSeconds(), 0);
        clock->advance(LinuxIdleSource::probeIntervalMilliseconds / 1000);
        QCOMPARE(idle.idleSeconds(), 9);
        QCOMPARE(idle.lastSource(), Source::mutter);

        // With two monitors, losing the one in use moves to the other at once.
        QVERIFY(bus.startService(QStringLiteral("screensaver"), 4200));
        bus.stopAll(QStringLiteral("mutter"));
        QCOMPARE(idle.idleSeconds(), 4);
        QCOMPARE(idle.lastSource(), Source::screenSaver);
    }
};

QTEST_GUILESS_MAIN(TestLinuxDesktopSession)
#include "tst_linux_desktop_session.moc"
