// The real Debian browsers with the extension installed where the package installs it, the real
// host they start, and a controller on the real Linux services: the X server's active window names
// the front application, /proc lists the processes, the inspector is the one the app builds. Every
// page comes from a proxy on loopback; nothing reaches the network.
#include "engine_fixture.h"
#include "extension_bridge_inspector.h"
#include "linux_idle_source.h"
#include "linux_running_applications.h"
#include "native_services.h"

#include <QDBusConnection>
#include <QLocale>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

// Answers every plain request with a small page titled after its host and refuses tunnels, so a
// browser sees a site for each address and nothing leaves the machine.
class LoopbackProxy : public QObject
{
public:
    LoopbackProxy()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QObject::destroyed, this, [this, socket] { m_requests.remove(socket); });
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void answer(QTcpSocket *socket)
    {
        QByteArray &request = m_requests[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        if (words.value(0) == "CONNECT") {
            socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else {
            const QByteArray host = QUrl(QString::fromLatin1(words.value(1))).host().toLatin1();
            const QByteArray page = "<!doctype html><html><head><title>" + host + "</title></head><body>" + host + "</body></html>";
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\nContent-Length: "
                          + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        }
        request.clear();
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

QStringList firefoxPreferences(quint16 port)
{
    const QString p = QString::number(port);
    return {
        "network.proxy.type\", 1", "network.proxy.http\", \"127.0.0.1\"", "network.proxy.http_port\", " + p,
        "network.proxy.ssl\", \"127.0.0.1\"", "network.proxy.ssl_port\", " + p, "network.proxy.allow_hijacking_localhost\", true",
        "network.proxy.no_proxies_on\", \"\"", "network.dns.disabled\", true", "network.trr.mode\", 5",
        "browser.shell.checkDefaultBrowser\", false", "browser.startup.homepage_override.mstone\", \"ignore\"",
        "datareporting.policy.dataSubmissionEnabled\", false", "toolkit.telemetry.reportingpolicy.firstRunURL\", \"\"",
        "app.update.enabled\", false", "extensions.update.enabled\", false", "browser.safebrowsing.malware.enabled\", false",
        "browser.safebrowsing.phishing.enabled\", false", "extensions.getAddons.cache.enabled\", false",
        "browser.aboutwelcome.enabled\", false", "browser.tabs.warnOnClose\", false", "browser.sessionstore.resume_from_crash\", false",
        "dom.security.https_only_mode\", false", "network.captive-portal-service.enabled\", false",
        "network.connectivity-service.enabled\", false", "browser.newtabpage.enabled\", false",
        "extensions.blocklist.enabled\", false", "browser.urlbar.suggest.searches\", false",
        "browser.search.suggest.enabled\", false", "browser.urlbar.autoFill\", false",
    };
}

} // namespace

class RealBrowsersTest : public QObject
{
    Q_OBJECT

    QByteArray m_display = qgetenv("STUDYMOAT_TEST_DISPLAY");
    QTemporaryDir m_runtime;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(m_display));
        return environment;
    }

    bool xdotool(const QStringList &arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(15000) && tool.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale::c());
        QVERIFY2(!m_display.isEmpty(), "STUDYMOAT_TEST_DISPLAY is not set: run the tests through scripts/test-session.sh");
        // A runtime folder of this test's own: the browsers pass it on to the host they start.
        QVERIFY(m_runtime.isValid());
        QVERIFY(QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void guardReadsAndClosesTabs_data()
    {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("name"); // as its desktop entry names it
        QTest::newRow("chromium") << "chromium" << "Chromium Web Browser";
        QTest::newRow("firefox-esr") << "firefox-esr" << "Firefox ESR";
    }

    void guardReadsAndClosesTabs()
    {
        QFETCH(QString, browser);
        QFETCH(QString, name);

        LoopbackProxy proxy;
        QVERIFY(proxy.port() != 0);
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"),
                          EngineFixture::configWith("\"blockedApps\":[],\"allowedStudyApps\":[\"Chromium\",\"Firefox\"],"
                                                    "\"blockedDomains\":[\"youtube.com\"],\"allowedStudyDomains\":[\"khanacademy.org\"],"
                                                    "\"maxIdleSeconds\":3600"));
        auto clock = std::make_shared<SystemClock>();
        auto x11 = std::make_shared<X11Session>(m_display, clock);
        LinuxRunningApplications applications(x11);
        LinuxIdleSource idle(QDBusConnection::sessionBus(), x11, clock);
        // The inspector exactly as the app builds it.
        std::unique_ptr<BrowserInspector> inspector = nativeBrowserInspector();
        auto *bridge = dynamic_cast<ExtensionBridgeInspector *>(inspector.get());
        QVERIFY(bridge);
        GuardServices services = fixture.servicesWith(applications, idle);
        services.browsers = inspector.get();
        GuardController controller(services);

        QTemporaryDir profile;
        QStringList arguments;
        QString program;
        if (browser == u"chromium") {
            // Debian's wrapper, as the desktop entry starts it: it loads the system extension folders.
            program = QStringLiteral("/usr/bin/chromium");
            arguments = {"--user-data-dir=" + profile.path(), "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                         "--password-store=basic", "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--window-size=900,700", "--proxy-server=http://127.0.0.1:" + QString::number(proxy.port()),
                         "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"};
            if (::geteuid() == 0)
                arguments.append("--no-sandbox"); // Chromium's sandbox refuses to run as root
        } else {
            program = QStringLiteral("/usr/bin/firefox-esr");
            QFile preferences(profile.filePath("user.js"));
            QVERIFY(preferences.open(QIODevice::WriteOnly));
            for (const QString &line : firefoxPreferences(proxy.port()))
                preferences.write("user_pref(\"" + line.toUtf8() + ");\n");
            preferences.close();
            arguments = {"--profile", profile.path(), "--no-remote", "--width", "900", "--height", "700"};
        }
        arguments.append(QStringLiteral("http://www.khanacademy.org/math"));
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        QVERIFY(process.waitForStarted());
        const qint64 pid = process.processId();
        const auto cleanup = qScopeGuard([&] {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(10000);
            }
        });

        // The extension starts the host, and the host reports this browser.
        QTRY_VERIFY_WITH_TIMEOUT(bridge->connectedBrowserPids().contains(pid), 90000);
        const auto frontURL = [&] {
            const std::optional<ExtensionBridgeInspector::Snapshot> snapshot = bridge->snapshot(pid);
            RunningApplication application;
            application.processIdentifier = qint32(pid);
            return snapshot ? bridge->frontTabURL(application).value_or(QUrl()).host() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(frontURL(), QStringLiteral("www.khanacademy.org"), 60000);

        // The browser window in front, as a click would put it.
        const auto activate = [&] {
            xdotool({"search", "--onlyvisible", "--pid", QString::number(pid), "windowactivate", "--sync"});
            xdotool({"mousemove", "5", "5"});
            controller.tick();
            return controller.session()->activeAppName();
        };
        QTRY_COMPARE_WITH_TIMEOUT(activate(), name, 60000);
        QCOMPARE(controller.browsers()->connectedBrowserNames(), QStringList{name});

        // A study site in front counts.
        controller.startStudy();
        const qint64 start = controller.session()->studyRemaining();
        const auto tickUntil = [&](auto done) {
            QElapsedTimer timer;
            timer.start();
            while (!timer.hasExpired(60000)) {
                QTest::qWait(200);
                fixture.clock.advance(1);
                controller.tick();
                if (done())
                    return true;
            }
            return false;
        };
        QVERIFY2(tickUntil([&] { return controller.session()->studyRemaining() < start; }), qPrintable(controller.session()->statusMessage()));
        QVERIFY(controller.session()->statusMessage().startsWith(u"Counting study time."));

        // Another site in the same tab pauses.
        // Typed into the address bar, as a student would; a new tab first when asked. Keys sent
        // before the browser has moved the focus there go astray, so a try that did not load the
        // page is repeated.
        const auto typeAddress = [&](bool newTab, const QString &url) {
            const QString host = QUrl(url).host();
            for (int attempt = 0; attempt < 4; ++attempt) {
                activate();
                if (newTab) {
                    xdotool({"key", "--clearmodifiers", "ctrl+t"});
                    QTest::qWait(1000);
                }
                xdotool({"key", "--clearmodifiers", "ctrl+l"});
                QTest::qWait(700);
                xdotool({"type", "--delay", "20", url});
                xdotool({"key", "Return"});
                QElapsedTimer timer;
                timer.start();
                while (!timer.hasExpired(15000) && frontURL() != host)
                    QTest::qWait(100);
                if (frontURL() == host)
                    return true;
            }
            return false;
        };
        QVERIFY(typeAddress(false, QStringLiteral("http://en.wikipedia.org/wiki/Derivative")));
        QVERIFY2(tickUntil([&] { return controller.session()->statusMessage() == u"Paused: en.wikipedia.org is not in allowed study domains."; }),
                 qPrintable(controller.session()->statusMessage()));
        const qint64 paused = controller.session()->studyRemaining();
        fixture.tickFor(controller, 2);
        QCOMPARE(controller.session()->studyRemaining(), paused);

        // During a locked session a tab on a blocked site is closed with the event that says so.
        controller.stopGuard();
        controller.lockNow();
        // Not checked here: the guard may already have closed it when a repeated try looks.
        typeAddress(true, QStringLiteral("http://www.youtube.com/watch?v=1"));
        RunningApplication running;
        running.processIdentifier = qint32(pid);
        running.localizedName = name;
        const auto openTabs = [&] {
            QStringList urls;
            for (const BrowserTab &tab : bridge->allTabs(running))
                urls.append(tab.url.toString());
            return urls;
        };
        QVERIFY2(tickUntil([&] { return EngineFixture::eventTexts(controller).contains(u"Closed 1 blocked browser tab: youtube.com."); }),
                 qPrintable(EngineFixture::eventTexts(controller).join(u'|') + QStringLiteral(" / tabs: ") + openTabs().join(u' ')));
        const auto youtubeOpen = [&] { return !openTabs().filter(QStringLiteral("youtube.com")).isEmpty(); };
        QTRY_VERIFY_WITH_TIMEOUT(!youtubeOpen(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(frontURL() == u"en.wikipedia.org", 30000);

        // Closing the browser ends its host; the guard keeps ticking without it.
        process.terminate();
        QVERIFY(process.waitForFinished(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!bridge->connectedBrowserPids().contains(pid), 30000);
        fixture.tickFor(controller, 6);
        QVERIFY(controller.browsers()->connectedBrowserNames().isEmpty());
        QCOMPARE(controller.session()->mode(), GuardController::Mode::locked);
    }
};

QTEST_GUILESS_MAIN(RealBrowsersTest)
#include "tst_real_browsers.moc"
