// The frontmost application under a real headless GNOME Shell (run by run_in_gnome_shell.sh): the
// platform's own services enable Studymoat's extension, and then a native Wayland window and an
// X11 window in front both name the controller's active application after their desktop entries.
#include "engine_fixture.h"
#include "gnome_shell_focus.h"
#include "system_services.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QProcess>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

struct Program
{
    QProcess process;
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// Starts a program on the shell's Wayland display only, or on its Xwayland display only.
bool start(Program &program, const QString &name, const QStringList &arguments, bool wayland)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(wayland ? QStringLiteral("DISPLAY") : QStringLiteral("WAYLAND_DISPLAY"));
    if (wayland)
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    program.process.setProcessEnvironment(environment);
    program.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.process.start(name, arguments);
    return program.process.waitForStarted(10000);
}

// Counts the focus reports that reach this process, from whichever sender.
class ReportCounter : public QObject
{
    Q_OBJECT
public:
    int reports = 0;
public slots:
    void count() { ++reports; }
};

// The test shell's stand-in for a click on the window (the headless shell has no input devices).
bool activate(const QProcess &program)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.studymoat.TestShell"), QStringLiteral("/org/studymoat/TestShell"),
                                                       QStringLiteral("org.studymoat.TestShell"), QStringLiteral("Activate"));
    call << int(program.processId());
    const QDBusReply<bool> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    return reply.isValid() && reply.value();
}

} // namespace

class GnomeShellFocusTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qgetenv("WAYLAND_DISPLAY").isEmpty() || qgetenv("DISPLAY").isEmpty())
            QFAIL("run this test through run_in_gnome_shell.sh");
        // The services keep what they did in the preferences of this (private) home.
        QCoreApplication::setOrganizationName(QStringLiteral("Studymoat"));
        QCoreApplication::setApplicationName(QStringLiteral("Studymoat"));
    }

    void frontWindowsAreNamedUnderGnomeShell()
    {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        QVERIFY(!bus.interface()->isServiceRegistered(GnomeShellFocus::serviceName));

        // Installed but not yet enabled: Settings says so while the services turn it on.
        SystemServices system = SystemServices::forThisPlatform();
        QVERIFY(system.applications->frontmostNotice(AppLanguage::english).contains(u"extension is not active"));
        QCOMPARE(system.applications->frontmostPausedReason(AppLanguage::english), L10n::t(u"paused_gnome_extension_inactive", AppLanguage::english));
        QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(GnomeShellFocus::serviceName), 20000);
        QTRY_VERIFY(QSettings().value(GnomeShellFocus::enabledPreferenceKey).toBool());

        EngineFixture fixture;
        GuardServices services = fixture.services();
        services.applications = system.applications.get();
        services.idle = system.idle.get();
        GuardController controller(services);
        // Puts the program's window in front (once it has one) and lets a second pass.
        const auto frontBecomes = [&](const QProcess &program, const QString &name) {
            activate(program);
            fixture.tickFor(controller, 1);
            return controller.session()->activeAppName() == name;
        };

        Program editor;
        QVERIFY(start(editor, QStringLiteral("gnome-text-editor"), {QStringLiteral("--standalone")}, true));
        QTRY_VERIFY_WITH_TIMEOUT(frontBecomes(editor.process, QStringLiteral("Text Editor")), 30000);
        std::optional<RunningApplication> front = system.applications->frontmostApplication();
        QVERIFY(front);
        QCOMPARE(front->processIdentifier, qint32(editor.process.processId()));
        QCOMPARE(front->bundleIdentifier, std::optional<QString>(QStringLiteral("org.gnome.TextEditor")));
        QCOMPARE(controller.session()->desktopNotice(), QString());
        QCOMPARE(system.applications->frontmostPausedReason(AppLanguage::english), QString());

        // Another program of the user's claims to be the extension: it waits for the extension's
        // name and keeps reporting a window of its own. Only the shell is heard.
        Program impostor;
        impostor.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        impostor.process.start(QStringLiteral(FOCUS_IMPOSTOR), QStringList());
        QVERIFY(impostor.process.waitForReadyRead(10000));
        ReportCounter counter;
        QVERIFY(QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/studymoat/Focus"), QStringLiteral("org.studymoat.Focus"),
                                                      QStringLiteral("FocusChanged"), &counter, SLOT(count())));
        QTRY_VERIFY_WITH_TIMEOUT(counter.reports >= 5, 10000);
        fixture.tickFor(controller, 3);
        QCOMPARE(controller.session()->activeAppName(), QStringLiteral("Text Editor"));

        {
            Program terminal;
            QVERIFY(start(terminal, QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("300")}, false));
            QTRY_VERIFY_WITH_TIMEOUT(frontBecomes(terminal.process, QStringLiteral("XTerm")), 30000);
            front = system.applications->frontmostApplication();
            QVERIFY(front);
            QCOMPARE(front->processIdentifier, qint32(terminal.process.processId()));
        }
        // The terminal is gone: the shell gives the focus back to the editor and says so.
        QTRY_VERIFY_WITH_TIMEOUT((fixture.tickFor(controller, 1), controller.session()->activeAppName() == u"Text Editor"), 30000);

        // The user turns the extension off: only X11 windows can be named, and Settings says why.
        QDBusMessage disable = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                                              QStringLiteral("org.gnome.Shell.Extensions"), QStringLiteral("DisableExtension"));
        disable << QString(GnomeShellFocus::extensionUuid);
        QVERIFY(QDBusReply<bool>(bus.call(disable, QDBus::Block, 10000)).value());
        QTRY_VERIFY_WITH_TIMEOUT((fixture.tickFor(controller, 1), controller.session()->activeAppName() == u"Unknown"), 30000);
        QVERIFY(controller.session()->desktopNotice().contains(u"extension is not active"));
        // Studying meanwhile, Focus says why the editor in front does not count.
        controller.startStudy();
        fixture.tickFor(controller, 1);
        QCOMPARE(controller.session()->statusMessage(), L10n::t(u"paused_gnome_extension_inactive", AppLanguage::english));
        controller.stopGuard();
        // The impostor has the extension's name now, answers on it and keeps signalling: still
        // nothing of it is taken.
        const QString shell = bus.interface()->serviceOwner(QStringLiteral("org.gnome.Shell"));
        QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(GnomeShellFocus::serviceName), 10000);
        QVERIFY(bus.interface()->serviceOwner(GnomeShellFocus::serviceName).value() != shell);
        const int reportsBefore = counter.reports;
        QTRY_VERIFY_WITH_TIMEOUT(counter.reports >= reportsBefore + 5, 10000);
        fixture.tickFor(controller, 3);
        QCOMPARE(controller.session()->activeAppName(), QStringLiteral("Unknown"));
        QVERIFY(controller.session()->desktopNotice().contains(u"extension is not active"));
        impostor.process.kill();
        impostor.process.waitForFinished(5000);
        QTRY_VERIFY_WITH_TIMEOUT(!bus.interface()->isServiceRegistered(GnomeShellFocus::serviceName), 10000);
        // And a later start leaves it off.
        SystemServices later = SystemServices::forThisPlatform();
        QTest::qWait(1000);
        QVERIFY(!bus.interface()->isServiceRegistered(GnomeShellFocus::serviceName));
    }
};

QTEST_GUILESS_MAIN(GnomeShellFocusTest)
#include "tst_gnome_shell_focus.moc"
