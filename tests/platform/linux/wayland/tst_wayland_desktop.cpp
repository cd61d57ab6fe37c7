// The guard engine on a real headless Wayland desktop: sway (wlroots) run as an unprivileged user,
// or KWin from a copy without its file capability, each with Xwayland. The compositor is chosen by
// STUDYMOAT_TEST_COMPOSITOR ("sway" or "kwin"); the windows are real programs.
#include "engine_fixture.h"
#include "front_window_chooser.h"
#include "linux_idle_source.h"
#include "linux_running_applications.h"
#include "wayland_connection.h"
#include "wayland_idle.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

constexpr uid_t nobody = 65534;
constexpr int startTimeoutMs = 30000;

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// A process the test starts, ended with the test whatever happens.
struct Started
{
    QProcess process;
    ~Started()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// What a KWin script tells of a window: the test reads KWin's own view of it through this.
class WindowReport : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.studymoat.TestWindowReport")

public:
    int reports = 0;
    bool active = false;
    bool minimized = false;
    int ran = 0; // the newest script that has run

public slots:
    void Report(bool isActive, bool isMinimized)
    {
        active = isActive;
        minimized = isMinimized;
        ++reports;
    }
    void Ran(int script) { ran = std::max(ran, script); }
};

// The compositor's own view of a window.
struct WindowState
{
    bool found = false;
    bool active = false;
    bool minimized = false;
};

// A throwaway compositor with Xwayland, and where its clients find it.
class Compositor
{
public:
    enum class Kind { sway, kwin };

    ~Compositor() { stop(); }

    Kind kind = Kind::sway;
    QString waylandSocket; // absolute path
    QByteArray xDisplay;
    QString swaySocket;
    QDBusConnection bus = QDBusConnection(QString());
    QString failure;

    bool start(Kind which)
    {
        kind = which;
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        m_runtime = m_dir.filePath(QStringLiteral("run"));
        QDir().mkpath(m_runtime);
        QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return kind == Kind::sway ? startSway() : startKWin();
    }

    void stop()
    {
        stopCompositor();
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(10000);
        }
        if (bus.isConnected())
            QDBusConnection::disconnectFromBus(bus.name());
    }

    void stopCompositor()
    {
        if (m_compositor.state() == QProcess::NotRunning)
            return;
        m_compositor.terminate();
        if (!m_compositor.waitForFinished(10000)) {
            m_compositor.kill();
            m_compositor.waitForFinished();
        }
    }

    QProcessEnvironment clientEnvironment(bool x11) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (x11)
            environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(xDisplay));
        else
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandSocket);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), x11 ? QStringLiteral("xcb") : QStringLiteral("wayland"));
        environment.insert(QStringLiteral("GDK_BACKEND"), x11 ? QStringLiteral("x11") : QStringLiteral("wayland"));
        // No accessibility bus: it would be started on the shared test bus and outlive the window.
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("none"));
        if (kind == Kind::kwin)
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        return environment;
    }

    // Brings the window of this process to the front the way a user's click would.
    void activate(qint64 pid)
    {
        if (kind == Kind::sway) {
            swaymsg({QStringLiteral("[pid=%1] focus").arg(pid)});
            return;
        }
        // KWin has no command for it: a one-off script activates the process's window.
        runOnWindowOf(pid, QStringLiteral("workspace.activeClient = window;"));
    }

    // Asks the window of this process to close, as its title bar's close button does.
    void close(qint64 pid)
    {
        if (kind == Kind::sway)
            swaymsg({QStringLiteral("[pid=%1] kill").arg(pid)});
        else
            runOnWindowOf(pid, QStringLiteral("window.closeWindow();"));
    }

    // Whether the compositor has the window of this process, and whether it is the active one.
    WindowState windowOf(qint64 pid)
    {
        WindowState state;
        if (kind == Kind::sway) {
            const QJsonObject tree = QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object();
            const std::function<void(const QJsonObject &)> visit = [&](const QJsonObject &node) {
                if (node.value(QStringLiteral("pid")).toInteger() == pid) {
                    state.found = true;
                    state.active = node.value(QStringLiteral("focused")).toBool();
                }
                for (const char *children : {"nodes", "floating_nodes"})
                    for (const QJsonValue &child : node.value(QLatin1StringView(children)).toArray())
                        visit(child.toObject());
            };
            visit(tree);
            return state;
        }
        // KWin tells through a script that calls back on the bus.
        const int before = m_report.reports;
        runOnWindowOf(pid, QStringLiteral("callDBus(\"%1\", \"/TestWindowReport\", \"org.studymoat.TestWindowReport\", \"Report\", "
                                          "window.active, window.minimized);")
                               .arg(bus.baseService()));
        state.found = QTest::qWaitFor([&] { return m_report.reports > before; }, 5000);
        state.active = m_report.active;
        state.minimized = m_report.minimized;
        return state;
    }

    // One key press and release from a virtual input device.
    bool pressKey()
    {
        QProcess tool;
        tool.setProcessEnvironment(clientEnvironment(false));
        if (kind == Kind::sway)
            tool.start(QStringLiteral("wtype"), {QStringLiteral("-k"), QStringLiteral("Shift_L")});
        else
            tool.start(m_fakeKey, {});
        if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
            qWarning() << "key press failed:" << tool.readAllStandardError();
            return false;
        }
        return true;
    }

    // sway's Xwayland admits only the user sway runs as: its X clients run as that user too.
    void startClient(QProcess &process, const QString &program, const QStringList &arguments, bool x11)
    {
        process.setProcessEnvironment(clientEnvironment(x11));
        if (kind == Kind::sway && x11) {
            process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                                 QStringLiteral("--clear-groups"), program}
                                                         + arguments);
        } else {
            process.start(program, arguments);
        }
    }

    QString busAddress() const { return m_busAddress; }

    QString log() { return QString::fromLocal8Bit(m_compositor.readAllStandardError().right(4000)); }

private:
    bool fail(const QString &why)
    {
        failure = why + QStringLiteral("\n") + log();
        return false;
    }

    QProcessEnvironment swayEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SWAYSOCK"), swaySocket);
        return environment;
    }

    QByteArray swaymsg(const QStringList &arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(swayEnvironment());
        tool.start(QStringLiteral("swaymsg"), arguments);
        tool.waitForFinished(5000);
        return tool.readAllStandardOutput();
    }

    // Runs a KWin script on the window of this process, which it names "window". KWin runs a
    // started script a moment later, and one unloaded before would never run: the script says on
    // the bus when it has run, and is unloaded then.
    void runOnWindowOf(qint64 pid, const QString &code)
    {
        if (!m_reportRegistered)
            m_reportRegistered = bus.registerObject(QStringLiteral("/TestWindowReport"), &m_report, QDBusConnection::ExportAllSlots);
        const int number = ++m_scripts;
        const QString name = QStringLiteral("studymoat-test-script-%1").arg(number);
        const QString path = m_dir.filePath(name + QStringLiteral(".js"));
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly))
            return;
        script.write(QStringLiteral("var list = workspace.clientList();\n"
                                    "for (var i = 0; i < list.length; ++i) {\n"
                                    "    var window = list[i];\n"
                                    "    if (window.pid == %1) { %2 }\n"
                                    "}\n"
                                    "callDBus(\"%3\", \"/TestWindowReport\", \"org.studymoat.TestWindowReport\", \"Ran\", %4);\n")
                         .arg(pid)
                         .arg(code, bus.baseService())
                         .arg(number)
                         .toUtf8());
        script.close();
        callScripting(QStringLiteral("loadScript"), {path, name});
        callScripting(QStringLiteral("start"), {});
        if (!QTest::qWaitFor([&] { return m_report.ran >= number; }, 10000))
            qWarning("KWin did not run the test script %s", qPrintable(name));
        callScripting(QStringLiteral("unloadScript"), {name});
    }

    QString firstIn(const QString &folder, const QRegularExpression &pattern) const
    {
        for (const QString &name : QDir(folder).entryList(QDir::System | QDir::Files)) {
            if (pattern.match(name).hasMatch())
                return QDir(folder).filePath(name);
        }
        return {};
    }

    bool startSway()
    {
        // sway refuses to run as root: the compositor runs as nobody in a folder of its own, and the
        // test (root) reaches its sockets.
        for (const QString &path : {m_dir.path(), m_runtime})
            if (::chown(QFile::encodeName(path).constData(), nobody, nobody) != 0)
                return fail(QStringLiteral("cannot hand %1 to nobody").arg(path));
        const QString config = m_dir.filePath(QStringLiteral("sway.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the sway configuration"));
        // A window that asks to be activated on behalf of a launch gets the focus when its workspace
        // is on screen (sway's own default only marks it urgent).
        file.write("xwayland enable\noutput HEADLESS-1 resolution 1280x800\nfocus_on_window_activation smart\n"
                   "exec echo \"$DISPLAY\" > \"$XDG_RUNTIME_DIR/x-display.tmp\" && mv \"$XDG_RUNTIME_DIR/x-display.tmp\" \"$XDG_RUNTIME_DIR/x-display\"\n");
        file.close();
        ::chown(QFile::encodeName(config).constData(), nobody, nobody);

        m_compositor.setProgram(QStringLiteral("setpriv"));
        m_compositor.setArguments({QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                                   QStringLiteral("env"), QStringLiteral("-i"), QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin"),
                                   QStringLiteral("HOME=") + m_dir.path(), QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime,
                                   QStringLiteral("WLR_BACKENDS=headless"), QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                                   QStringLiteral("WLR_RENDERER=pixman"), QStringLiteral("sway"), QStringLiteral("-c"), config});
        m_compositor.start();
        if (!m_compositor.waitForStarted())
            return fail(QStringLiteral("sway did not start"));
        if (!waitFor([&] {
                waylandSocket = firstIn(m_runtime, QRegularExpression(QStringLiteral("^wayland-\\d+$")));
                swaySocket = firstIn(m_runtime, QRegularExpression(QStringLiteral("^sway-ipc\\..*\\.sock$")));
                xDisplay = readAll(m_runtime + QStringLiteral("/x-display")).toLatin1();
                return !waylandSocket.isEmpty() && !swaySocket.isEmpty() && !xDisplay.isEmpty();
            }, startTimeoutMs))
            return fail(QStringLiteral("sway's sockets did not appear"));
        bus = QDBusConnection::sessionBus();
        return true;
    }

    bool startKWin()
    {
        // The packaged kwin_wayland carries a file capability, which this machine does not let run;
        // a copy has none.
        const QString kwin = m_dir.filePath(QStringLiteral("kwin_wayland"));
        if (!QFile::copy(QStringLiteral("/usr/bin/kwin_wayland"), kwin))
            return fail(QStringLiteral("cannot copy kwin_wayland"));
        // KWin offers the fake-input protocol only to programs whose desktop entry asks for it.
        m_fakeKey = QStringLiteral(KWIN_FAKE_KEY);
        const QString data = m_dir.filePath(QStringLiteral("data"));
        QDir().mkpath(data + QStringLiteral("/applications"));
        QFile entry(data + QStringLiteral("/applications/studymoat-test-fake-key.desktop"));
        if (!entry.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the fake-key entry"));
        entry.write("[Desktop Entry]\nType=Application\nName=Fake key\nNoDisplay=true\nExec=" + QFile::encodeName(m_fakeKey)
                    + "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
        entry.close();

        // KWin claims names on its session bus: it gets one of its own.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted() || !waitFor([&] { return m_bus.canReadLine(); }, startTimeoutMs))
            return fail(QStringLiteral("no bus for KWin"));
        m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
        bus = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("kwin-test-bus"));
        if (!bus.isConnected())
            return fail(QStringLiteral("cannot reach KWin's bus"));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        m_compositor.setProcessEnvironment(environment);
        m_compositor.start(kwin, {QStringLiteral("--virtual"), QStringLiteral("--xwayland"), QStringLiteral("--socket"), QStringLiteral("wl-kwin"),
                                  QStringLiteral("--width"), QStringLiteral("1280"), QStringLiteral("--height"), QStringLiteral("800"),
                                  QStringLiteral("--no-lockscreen"), QStringLiteral("--no-global-shortcuts"), QStringLiteral("--no-kactivities")});
        if (!m_compositor.waitForStarted())
            return fail(QStringLiteral("kwin_wayland did not start"));
        waylandSocket = m_runtime + QStringLiteral("/wl-kwin");
        // Xwayland is KWin's child; its display is on its command line.
        if (!waitFor([&] {
                xDisplay = xwaylandDisplayOf(m_compositor.processId());
                return QFileInfo::exists(waylandSocket) && !xDisplay.isEmpty()
                    && bus.interface()->isServiceRegistered(QStringLiteral("org.kde.KWin")).value();
            }, startTimeoutMs))
            return fail(QStringLiteral("KWin did not come up"));
        return true;
    }

    static QByteArray xwaylandDisplayOf(qint64 parent)
    {
        QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (processes.hasNext()) {
            const QString folder = processes.next();
            const QString stat = readAll(folder + QStringLiteral("/stat"));
            const qsizetype close = stat.lastIndexOf(u')');
            if (close < 0 || !stat.left(close).endsWith(u"Xwayland"))
                continue;
            const QStringList fields = stat.mid(close + 2).split(u' ');
            if (fields.size() < 2 || fields.at(1).toLongLong() != parent)
                continue;
            QFile cmdline(folder + QStringLiteral("/cmdline"));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &argument : cmdline.readAll().split('\0')) {
                if (argument.startsWith(':'))
                    return argument;
            }
        }
        return {};
    }

    void callScripting(const QString &method, const QList<QVariant> &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                                              QStringLiteral("org.kde.kwin.Scripting"), method);
        message.setArguments(arguments);
        bus.call(message, QDBus::Block, 5000);
    }

    QTemporaryDir m_dir;
    QString m_runtime;
    QProcess m_compositor;
    QProcess m_bus;
    QString m_busAddress;
    QString m_fakeKey;
    int m_scripts = 0;
    WindowReport m_report;
    bool m_reportRegistered = false;
};

} // namespace

class WaylandDesktopTest : public QObject
{
    Q_OBJECT

    Compositor m_compositor;
    std::shared_ptr<SystemClock> m_clock = std::make_shared<SystemClock>();
    std::shared_ptr<WaylandConnection> m_wayland;
    std::shared_ptr<X11Session> m_x11;
    ChosenFrontWindowSource m_chosen;
    std::unique_ptr<LinuxRunningApplications> m_applications;
    std::unique_ptr<LinuxIdleSource> m_idle;
    std::shared_ptr<WaylandIdleMonitor> m_waylandIdle;
    std::unique_ptr<EngineFixture> m_fixture;
    std::unique_ptr<GuardController> m_controller;

    QString m_privateFolder;
    QTemporaryDir m_folder;

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale::c());
        const QByteArray which = qgetenv("STUDYMOAT_TEST_COMPOSITOR");
        QVERIFY2(which == "sway" || which == "kwin", "STUDYMOAT_TEST_COMPOSITOR must be sway or kwin");
        QVERIFY2(m_compositor.start(which == "sway" ? Compositor::Kind::sway : Compositor::Kind::kwin), qPrintable(m_compositor.failure));

        // The services as the app builds them, pointed at this desktop.
        m_wayland = WaylandConnection::open(QFile::encodeName(m_compositor.waylandSocket));
        QVERIFY(m_wayland);
        m_x11 = std::make_shared<X11Session>(m_compositor.xDisplay, m_clock);
        FrontWindowContext context;
        context.wayland = m_wayland;
        context.x11 = m_x11;
        context.bus = m_compositor.bus;
        context.swaySocket = QFile::encodeName(m_compositor.swaySocket);
        context.privateFolder = m_folder.filePath(QStringLiteral("private"));
        context.clock = m_clock;
        m_chosen = chooseFrontWindowSource(context);
        m_applications = std::make_unique<LinuxRunningApplications>(std::move(m_chosen.source), linuxdesktop::DesktopEntryIndex());
        m_waylandIdle = std::make_shared<WaylandIdleMonitor>(m_wayland, m_clock);
        m_idle = std::make_unique<LinuxIdleSource>(m_compositor.bus, m_x11, m_clock, m_waylandIdle);

        m_fixture = std::make_unique<EngineFixture>();
        GuardServices services = m_fixture->services();
        services.applications = m_applications.get();
        services.idle = m_idle.get();
        m_controller = std::make_unique<GuardController>(services);
    }

    void cleanupTestCase()
    {
        m_controller.reset();
        m_applications.reset();
        m_idle.reset();
        m_waylandIdle.reset();
        m_wayland.reset();
        m_compositor.stop();
    }

    void backendsFollowTheDesktop()
    {
        // sway lists its toplevels; KWin lists none to ordinary clients and is reached by its script.
        // The X server behind either still answers for X windows when the first cannot tell.
        const auto first = m_compositor.kind == Compositor::Kind::sway ? FrontWindowBackend::wlrToplevels : FrontWindowBackend::kwinScript;
        QCOMPARE(m_chosen.backends, (QList<FrontWindowBackend>{first, FrontWindowBackend::x11}));
        QCOMPARE(m_waylandIdle->protocol(), m_compositor.kind == Compositor::Kind::sway ? WaylandIdleMonitor::Protocol::kdeIdle
                                                                                       : WaylandIdleMonitor::Protocol::extIdleNotify);
    }

    void idleRisesWithoutInputAndEndsOnAKeyPress()
    {
        QTRY_VERIFY_WITH_TIMEOUT((m_controller->tick(), m_controller->session()->idleSeconds() >= 1), 20000);
        QCOMPARE(m_idle->lastSource(), LinuxIdleSource::Source::wayland);
        QVERIFY(m_compositor.pressKey());
        // Right after input the count is 0, until the compositor reports the seat idle again.
        QTRY_COMPARE_WITH_TIMEOUT((m_controller->tick(), m_controller->session()->idleSeconds()), qint64(0), 10000);
        QCOMPARE(m_idle->lastSource(), LinuxIdleSource::Source::wayland);
    }

    void onlyKWinMayReportTheFocus()
    {
        if (m_compositor.kind != Compositor::Kind::kwin)
            QSKIP("only KWin is reached through a script that reports back");
        QDBusConnection other = QDBusConnection::connectToBus(m_compositor.busAddress(), QStringLiteral("forger"));
        QVERIFY(other.isConnected());
        QDBusMessage forged = QDBusMessage::createMethodCall(m_compositor.bus.baseService(),
                                                             QStringLiteral("/org/studymoat/KWinFocus%1").arg(QCoreApplication::applicationPid()),
                                                             QStringLiteral("org.studymoat.KWinFocus"), QStringLiteral("Focus"));
        forged << 1 << QStringLiteral("forged") << QStringLiteral("org.studymoat.FixtureApp") << QStringLiteral("forged");
        // Answered by this very process: wait with its event loop running.
        QDBusPendingCall pending = other.asyncCall(forged, 10000);
        QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, 15000));
        const QDBusMessage reply = pending.reply();
        QDBusConnection::disconnectFromBus(QStringLiteral("forger"));
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        m_controller->tick();
        QVERIFY(m_controller->session()->activeAppName() != QStringLiteral("forged"));
    }

    void frontWindowNamesItsApplication_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("x11");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("entryId");
        // foot 1.13 stops with SIGFPE on KWin's virtual output (it has no physical size), so it runs on sway only.
        if (m_compositor.kind == Compositor::Kind::sway)
            QTest::newRow("foot (Wayland)") << QStringLiteral("foot") << QStringList() << false << QStringLiteral("Foot") << QStringLiteral("foot");
        QTest::newRow("Qt window (Wayland)") << QStringLiteral(QT_WAYLAND_WINDOW) << QStringList{QStringLiteral("org.studymoat.WaylandTestWindow")}
                                             << false << QStringLiteral("Wayland Test Window") << QStringLiteral("org.studymoat.WaylandTestWindow");
        QTest::newRow("xterm (X11)") << QStringLiteral("xterm") << QStringList{QStringLiteral("-geometry"), QStringLiteral("40x8")} << true
                                     << QStringLiteral("XTerm") << QStringLiteral("debian-xterm");
        QTest::newRow("Text Editor (Wayland)") << QStringLiteral("gnome-text-editor") << QStringList{QStringLiteral("--standalone")} << false
                                               << QStringLiteral("Text Editor") << QStringLiteral("org.gnome.TextEditor");
    }

    void frontWindowNamesItsApplication()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, x11);
        QFETCH(QString, expected);
        QFETCH(QString, entryId);

        QProcess window;
        m_compositor.startClient(window, program, arguments, x11);
        QVERIFY2(window.waitForStarted(), qPrintable(program));
        QElapsedTimer sinceActivation;
        const auto front = [&] {
            // Asked again now and then: a window that maps late may miss the first request.
            if (!sinceActivation.isValid() || sinceActivation.elapsed() > 1000) {
                m_compositor.activate(window.processId());
                sinceActivation.start();
            }
            m_controller->tick();
            return m_controller->session()->activeAppName();
        };
        QTRY_COMPARE_WITH_TIMEOUT(front(), expected, 30000);
        const std::optional<RunningApplication> application = m_applications->frontmostApplication();
        QVERIFY(application);
        QCOMPARE(application->bundleIdentifier.value_or(QString()), entryId);
        // The pid that sway and KWin tell belongs to the window's own process.
        QCOMPARE(application->processIdentifier, qint32(window.processId()));
        window.terminate();
        if (!window.waitForFinished(10000)) {
            window.kill();
            window.waitForFinished();
        }
    }

    // With no tray, closing Studymoat's window only minimises it, and a second launch (from the
    // desktop's menu, or a studymoat:// link) is to bring it back. The compositor activates a window
    // only on behalf of the launch the user made: the second launch hands its launcher's token to
    // the running Studymoat, which comes forward with it.
    void aSecondLaunchBringsTheWindowBackOnBehalfOfItsLauncher()
    {
        // The real Studymoat with a home, a runtime folder and a session bus of its own, so no tray.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        Started bus;
        bus.process.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(bus.process.waitForStarted() && waitFor([&] { return bus.process.canReadLine(); }, startTimeoutMs));
        QProcessEnvironment environment = m_compositor.clientEnvironment(false);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.process.readLine()).trimmed());
        environment.insert(QStringLiteral("HOME"), home.path());
        for (const auto &[name, folder] : {std::pair{"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"},
                                           {"XDG_CACHE_HOME", ".cache"}, {"XDG_RUNTIME_DIR", "run"}}) {
            QVERIFY(QDir().mkpath(home.filePath(QLatin1StringView(folder))));
            environment.insert(QLatin1StringView(name), home.filePath(QLatin1StringView(folder)));
        }
        QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        // The graphics driver keeps what it loads past the leak check at exit.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        Started app;
        app.process.setProcessEnvironment(environment);
        app.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.process.start(QStringLiteral(STUDYMOAT), QStringList());
        QVERIFY(app.process.waitForStarted());
        const qint64 studymoat = app.process.processId();
        QTRY_VERIFY_WITH_TIMEOUT(m_compositor.windowOf(studymoat).active, 90000);

        // The user closes it and goes on in another window: a launcher's, say.
        Started launcher;
        launcher.process.setProcessEnvironment(m_compositor.clientEnvironment(false));
        launcher.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher.process.start(QStringLiteral(ACTIVATION_LAUNCHER), QStringList());
        QVERIFY(launcher.process.waitForReadyRead(startTimeoutMs));
        QCOMPARE(launcher.process.readLine().trimmed(), QByteArray("shown"));
        m_compositor.close(studymoat);
        QTRY_VERIFY_WITH_TIMEOUT((m_compositor.activate(launcher.process.processId()), m_compositor.windowOf(launcher.process.processId()).active),
                                 20000);
        if (m_compositor.kind == Compositor::Kind::kwin)
            QTRY_VERIFY_WITH_TIMEOUT(m_compositor.windowOf(studymoat).minimized, 20000);
        QVERIFY(!m_compositor.windowOf(studymoat).active);
        QCOMPARE(app.process.state(), QProcess::Running);

        const auto launchAgain = [&](const QByteArray &token) {
            Started second;
            QProcessEnvironment launch = environment;
            if (!token.isEmpty())
                launch.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QString::fromLatin1(token));
            second.process.setProcessEnvironment(launch);
            second.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            second.process.start(QStringLiteral(STUDYMOAT), QStringList());
            return second.process.waitForFinished(90000) && second.process.exitStatus() == QProcess::NormalExit
                && second.process.exitCode() == 0;
        };
        // A launch without a token is no reason to take the focus from the window the user is in.
        // (This side can only watch for a while: a machine slow enough could let it pass unseen,
        // never fail it.)
        QVERIFY(launchAgain(QByteArray()));
        for (int look = 0; look < 10; ++look) {
            QTest::qWait(300);
            QVERIFY(!m_compositor.windowOf(studymoat).active);
        }

        // The launcher asks the compositor for a token, as it does for a click, and starts Studymoat
        // with it: the running window comes back and is the active one.
        launcher.process.write("token\n");
        QVERIFY(waitFor([&] { return launcher.process.canReadLine(); }, startTimeoutMs));
        const QByteArray answer = launcher.process.readLine().trimmed();
        QVERIFY2(answer.startsWith("token ") && answer.size() > 6, answer.constData());
        QVERIFY(launchAgain(answer.mid(6)));
        QTRY_VERIFY2_WITH_TIMEOUT(m_compositor.windowOf(studymoat).active, qPrintable(m_compositor.log()), 20000);
        QVERIFY(!m_compositor.windowOf(studymoat).minimized);
        QVERIFY(!m_compositor.windowOf(launcher.process.processId()).active);
        QCOMPARE(app.process.state(), QProcess::Running);
    }

    // Last: a compositor that goes away leaves no stale front window or idle count behind.
    void aDesktopThatEndsTellsNothing()
    {
        QProcess window;
        m_compositor.startClient(window, QStringLiteral(QT_WAYLAND_WINDOW), {QStringLiteral("org.studymoat.WaylandTestWindow")}, false);
        QVERIFY(window.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT((m_controller->tick(), m_controller->session()->activeAppName()), QStringLiteral("Wayland Test Window"), 30000);
        m_compositor.stopCompositor();
        QTRY_COMPARE_WITH_TIMEOUT((m_controller->tick(), m_controller->session()->activeAppName()), QStringLiteral("Unknown"), 10000);
        QCOMPARE(m_controller->session()->idleSeconds(), qint64(0));
        QVERIFY(m_idle->lastSource() != LinuxIdleSource::Source::wayland);
        window.kill();
        window.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(WaylandDesktopTest)
#include "tst_wayland_desktop.moc"
