// The real Debian browsers with the extension installed where the package installs it, the real
// host they start, and a controller on the real Linux services: the X server's active window names
// the front application, /proc lists the processes, the inspector is the one the app builds. Every
// page comes from a proxy on loopback; nothing reaches the network. Besides normal windows: popups,
// a Chromium incognito window (the extension may not enter it) and a Firefox private window (the
// package's policy lets it in).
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
// browser sees a site for each address and nothing leaves the machine. The page of popups.example
// opens 20 popup windows on a blocked site.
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
            const QByteArray script = host != "popups.example" ? QByteArray()
                : "<script>for (let i = 0; i < 20; ++i) window.open('http://www.youtube.com/watch?v=' + i, 'p' + i, "
                  "'popup,width=300,height=200,left=' + 20 * i + ',top=' + 20 * i);</script>";
            const QByteArray page = "<!doctype html><html><head><title>" + host + "</title></head><body>" + host + script + "</body></html>";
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
        // A page may open popups without a click, as the popup test needs.
        "dom.disable_open_during_load\", false", "dom.popup_maximum\", 100",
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

    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("xdotool"), arguments);
        const bool ok = tool.waitForFinished(15000) && tool.exitCode() == 0;
        if (output)
            *output = tool.readAllStandardOutput();
        return ok;
    }

    // The browser as its desktop entry starts it, on a profile of the test's own, every page through
    // the proxy.
    bool startBrowser(QProcess &process, const QString &browser, const QString &profile, quint16 proxyPort)
    {
        QStringList arguments;
        QString program;
        if (browser == u"chromium") {
            // Debian's wrapper, as the desktop entry starts it: it loads the system extension folders.
            program = QStringLiteral("/usr/bin/chromium");
            arguments = {"--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                         "--password-store=basic", "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--window-size=900,700", "--proxy-server=http://127.0.0.1:" + QString::number(proxyPort),
                         "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                         // A page may open popups without a click, as the popup test needs.
                         "--disable-popup-blocking"};
            if (::geteuid() == 0)
                arguments.append("--no-sandbox"); // Chromium's sandbox refuses to run as root
        } else {
            program = QStringLiteral("/usr/bin/firefox-esr");
            QFile preferences(QDir(profile).filePath("user.js"));
            if (!preferences.open(QIODevice::WriteOnly))
                return false;
            for (const QString &line : firefoxPreferences(proxyPort))
                preferences.write("user_pref(\"" + line.toUtf8() + ");\n");
            preferences.close();
            arguments = {"--profile", profile, "--no-remote", "--width", "900", "--height", "700"};
        }
        arguments.append(QStringLiteral("http://www.khanacademy.org/math"));
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        return process.waitForStarted();
    }

    // The visible windows of a process, as X window ids.
    QStringList windowsOf(qint64 pid)
    {
        QByteArray output;
        xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}, &output);
        return QString::fromLatin1(output).split(u'\n', Qt::SkipEmptyParts);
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
        const bool chromium = browser == u"chromium";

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
        QProcess process;
        QVERIFY(startBrowser(process, browser, profile.path(), proxy.port()));
        const qint64 pid = process.processId();
        const auto cleanup = qScopeGuard([&] {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(10000);
            }
        });

        // The extension starts the host, and the host reports this browser.
        QTRY_VERIFY_WITH_TIMEOUT(bridge->connectedBrowserPids().contains(pid), 90000);
        RunningApplication running;
        running.processIdentifier = qint32(pid);
        running.localizedName = name;
        const auto frontURL = [&] { return bridge->frontTabURL(running).value_or(QUrl()).host(); };
        QTRY_COMPARE_WITH_TIMEOUT(frontURL(), QStringLiteral("www.khanacademy.org"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!windowsOf(pid).isEmpty(), 30000);
        const QString mainWindow = windowsOf(pid).first();

        // A browser window in front, as a click would put it.
        const auto activate = [&](const QString &window) {
            xdotool({"windowactivate", "--sync", window});
            xdotool({"mousemove", "5", "5"});
            controller.tick();
            return controller.session()->activeAppName();
        };
        QTRY_COMPARE_WITH_TIMEOUT(activate(mainWindow), name, 60000);
        QCOMPARE(controller.browsers()->connectedBrowserNames(), QStringList{name});
        // Chromium keeps the extension out of incognito windows until the user lets it in; the
        // package's policy lets it into Firefox's private windows.
        QTRY_VERIFY_WITH_TIMEOUT(bridge->snapshot(pid) && bridge->snapshot(pid)->privateWindows == !chromium, 30000);
        QCOMPARE(controller.browsers()->browserConnectionText().contains(u"Allow in Incognito"), chromium);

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

        // Typed into the address bar, as a student would; a new tab first when asked. Keys sent
        // before the browser has moved the focus there go astray, so a try that did not load the
        // page is repeated; where the page cannot be seen, or opens windows of its own, one try is
        // all there is.
        const auto typeAddress = [&](const QString &window, bool newTab, const QString &url, bool seen = true) {
            const QString host = QUrl(url).host();
            for (int attempt = 0; attempt < (seen ? 4 : 1); ++attempt) {
                activate(window);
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
                while (seen && !timer.hasExpired(15000) && frontURL() != host)
                    QTest::qWait(100);
                if (frontURL() == host)
                    return true;
            }
            return false;
        };
        // A window of the browser's own that the keys open: the one that was not there before.
        const auto openWindow = [&](const QString &keys) {
            const QStringList before = windowsOf(pid);
            activate(mainWindow);
            xdotool({"key", "--clearmodifiers", keys});
            QString opened;
            QElapsedTimer timer;
            timer.start();
            while (opened.isEmpty() && !timer.hasExpired(30000)) {
                QTest::qWait(200);
                for (const QString &window : windowsOf(pid))
                    opened = before.contains(window) ? opened : window;
            }
            return opened;
        };
        const auto eventCount = [&](const QString &text) { return EngineFixture::eventTexts(controller).count(text); };

        // Another site in the same tab pauses.
        QVERIFY(typeAddress(mainWindow, false, QStringLiteral("http://en.wikipedia.org/wiki/Derivative")));
        QVERIFY2(tickUntil([&] { return controller.session()->statusMessage() == u"Paused: en.wikipedia.org is not in allowed study domains."; }),
                 qPrintable(controller.session()->statusMessage()));
        const qint64 paused = controller.session()->studyRemaining();
        fixture.tickFor(controller, 2);
        QCOMPARE(controller.session()->studyRemaining(), paused);

        if (chromium) {
            // An incognito window, which the extension may not enter, in front for 10 s: nothing
            // counts, the status says what to turn on, and the engine knows how long it has been.
            const QString incognito = openWindow(QStringLiteral("ctrl+shift+n"));
            QVERIFY(!incognito.isEmpty());
            typeAddress(incognito, false, QStringLiteral("http://www.youtube.com/watch?v=2"), false);
            const QString reason = QStringLiteral("Paused: an incognito window of Chromium Web Browser is in front");
            QVERIFY2(tickUntil([&] { return controller.session()->statusMessage().startsWith(reason); }),
                     qPrintable(controller.session()->statusMessage()));
            const qint64 before = controller.session()->studyRemaining();
            const qint64 seenFor = controller.enforcement().unreadableFrontWindowMilliseconds();
            fixture.tickFor(controller, 10);
            QCOMPARE(controller.session()->studyRemaining(), before);
            QVERIFY(controller.session()->statusMessage().startsWith(reason));
            QCOMPARE(controller.enforcement().unreadableFrontWindowMilliseconds(), seenFor + 10000);
            QCOMPARE(controller.enforcement().unreadableFrontBrowser().value_or(RunningApplication()).processIdentifier, qint32(pid));
            activate(incognito);
            xdotool({"key", "--clearmodifiers", "ctrl+shift+w"});
            QTRY_VERIFY_WITH_TIMEOUT(!windowsOf(pid).contains(incognito), 30000);
            activate(mainWindow);
            QVERIFY2(tickUntil([&] { return controller.enforcement().unreadableFrontWindowMilliseconds() == 0; }),
                     qPrintable(controller.session()->statusMessage()));
        }

        // During a locked session a tab on a blocked site is closed with the event that says so.
        controller.stopGuard();
        controller.lockNow();
        const auto openTabs = [&] {
            QStringList urls;
            for (const BrowserTab &tab : bridge->allTabs(running))
                urls.append(tab.url.toString());
            return urls;
        };
        const auto youtubeTabs = [&] { return openTabs().filter(QStringLiteral("youtube.com")).size(); };
        const QString closedOne = QStringLiteral("Closed 1 blocked browser tab: youtube.com.");
        // Not checked here: the guard may already have closed it when a repeated try looks.
        typeAddress(mainWindow, true, QStringLiteral("http://www.youtube.com/watch?v=1"));
        QVERIFY2(tickUntil([&] { return eventCount(closedOne) == 1; }),
                 qPrintable(EngineFixture::eventTexts(controller).join(u'|') + QStringLiteral(" / tabs: ") + openTabs().join(u' ')));
        QTRY_COMPARE_WITH_TIMEOUT(youtubeTabs(), 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(frontURL() == u"en.wikipedia.org", 30000);

        if (!chromium) {
            // Firefox lets the extension into private windows: a blocked site there is closed too,
            // and with its last tab the window.
            const QString privateWindow = openWindow(QStringLiteral("ctrl+shift+p"));
            QVERIFY(!privateWindow.isEmpty());
            QVERIFY(typeAddress(privateWindow, false, QStringLiteral("http://www.youtube.com/watch?v=3")));
            const std::optional<ExtensionBridgeInspector::Snapshot> snapshot = bridge->snapshot(pid);
            QVERIFY(snapshot && snapshot->frontWindow() && snapshot->frontWindow()->incognito);
            QVERIFY2(tickUntil([&] { return eventCount(closedOne) == 2; }), qPrintable(EngineFixture::eventTexts(controller).join(u'|')));
            QTRY_COMPARE_WITH_TIMEOUT(youtubeTabs(), 0, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!windowsOf(pid).contains(privateWindow), 30000);
        }

        // A page opens 20 popup windows on a blocked site: each is listed, and one sweep closes them all.
        typeAddress(mainWindow, true, QStringLiteral("http://popups.example/"), false);
        QTRY_COMPARE_WITH_TIMEOUT(youtubeTabs(), 20, 60000);
        QVERIFY(bridge->snapshot(pid)->windows.size() >= 21);
        QVERIFY2(tickUntil([&] { return eventCount(QStringLiteral("Closed 20 blocked browser tabs: youtube.com.")) == 1; }),
                 qPrintable(EngineFixture::eventTexts(controller).join(u'|')));
        QTRY_COMPARE_WITH_TIMEOUT(youtubeTabs(), 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(windowsOf(pid).size(), 1, 30000);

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
