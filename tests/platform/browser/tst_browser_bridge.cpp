// The browser host as the browser starts it (a real child process speaking frames on its standard
// input and output) and the app's inspector on a real Unix socket. The test plays the browser: it
// is the host's parent, so its own pid is the browser pid the host reports.
#include "bridge_protocol.h"
#include "engine_fixture.h"
#include "extension_bridge_inspector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

const qint64 ownPid = QCoreApplication::applicationPid();

QJsonObject tab(qint64 id, const QString &url, bool active = false)
{
    return {{"id", id}, {"index", 0}, {"active", active}, {"url", url}};
}

QJsonObject window(qint64 id, bool focused, const QJsonArray &tabs)
{
    return {{"id", id}, {"focused", focused}, {"incognito", false}, {"tabs", tabs}};
}

QJsonObject tabsEvent(const QJsonArray &windows, const QJsonValue &focused, const QJsonValue &privateWindows = QJsonValue::Undefined)
{
    QJsonObject tabs{{"focusedWindow", focused}, {"windows", windows}};
    if (!privateWindows.isUndefined())
        tabs.insert("privateWindows", privateWindows);
    return {{"event", "tabs"}, {"tabs", tabs}};
}

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

RunningApplication browserApp(qint64 pid, const QString &name = QStringLiteral("Chromium Web Browser"))
{
    RunningApplication application = FakeApplications::app(qint32(pid), name, QStringLiteral("chromium"));
    return application;
}

// The host started the way a browser starts it, with the runtime folder of the test.
class Host
{
public:
    explicit Host(const QString &runtimeFolder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        process.setProcessEnvironment(environment);
        // What the host says lands in the test's log, as it would in the browser's.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(BROWSER_HOST), {QStringLiteral("chrome-extension://id/")});
    }
    ~Host()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void send(const QByteArray &payload) { process.write(bridge::frame(payload)); }
    void send(const QJsonObject &message) { send(compact(message)); }

    // The next frame the host wrote for the browser.
    std::optional<QJsonObject> nextFrame(int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_frames.isEmpty() && !timer.hasExpired(timeoutMs)) {
            // The event loop runs meanwhile, so the app's side gets its writes out.
            if (process.bytesAvailable() == 0)
                QTest::qWait(20);
            const QByteArray bytes = process.readAllStandardOutput();
            m_frames.append(m_reader.feed(bytes.constData(), bytes.size()));
        }
        if (m_frames.isEmpty())
            return std::nullopt;
        return QJsonDocument::fromJson(m_frames.takeFirst()).object();
    }

    QProcess process;

private:
    bridge::FrameReader m_reader{bridge::largestFrameToBrowser};
    QList<QByteArray> m_frames;
};

struct Bridge
{
    QTemporaryDir runtime;
    std::unique_ptr<ExtensionBridgeInspector> inspector;

    explicit Bridge(int helloTimeoutMs = 10000)
    {
        ExtensionBridgeInspector::Options options;
        options.socketPath = runtime.filePath(QStringLiteral("studymoat/browsers.sock"));
        options.helloTimeoutMs = helloTimeoutMs;
        options.isBrowserApplication = [](const RunningApplication &application) {
            return application.bundleIdentifier == u"chromium" || application.bundleIdentifier == u"firefox-esr";
        };
        inspector = std::make_unique<ExtensionBridgeInspector>(options);
    }
    QString socketPath() const { return inspector->socketPath(); }
};

} // namespace

class BrowserBridgeTest : public QObject
{
    Q_OBJECT

private slots:
    void framesAndLinesAreCut_data();
    void framesAndLinesAreCut();
    void socketFolderIsPrivate();
    void frontTabComesFromTheBrowserWithTheFrontPid();
    void guardClosesBlockedTabsThroughTheHost();
    void hostWaitsForTheAppAndHandsOverTheNewestList();
    void hostEndsWhenTheBrowserClosesItsInput();
    void badFramesFromTheBrowser_data();
    void badFramesFromTheBrowser();
    void hostAnswersBadRequestsWithErrors();
    void badPeersAreDropped_data();
    void badPeersAreDropped();
    void snapshotShapes_data();
    void snapshotShapes();
    void everyHostOfABrowserTellsItsOwnWindows();
    void hostArgumentsTellTheBrowser_data();
    void hostArgumentsTellTheBrowser();
    void hiddenWindowInFrontPausesStudy_data();
    void hiddenWindowInFrontPausesStudy();
    void browsersLineSaysWhatToTurnOn();
    void socketOfAnotherUserIsRefused();
    void memoryOfLongListsIsGivenBackWhenTheyStop();
};

void BrowserBridgeTest::framesAndLinesAreCut_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("skipped");
    const QByteArray a = bridge::frame("{\"a\":1}");
    const QByteArray empty = bridge::frame("");
    QByteArray tooLong = bridge::frame(QByteArray(40, 'x'));
    QTest::newRow("whole") << QList<QByteArray>{a + a} << QList<QByteArray>{"{\"a\":1}", "{\"a\":1}"} << 0;
    QTest::newRow("byte by byte") << [&] {
        QList<QByteArray> bytes;
        for (char c : a)
            bytes.append(QByteArray(1, c));
        return bytes;
    }() << QList<QByteArray>{"{\"a\":1}"} << 0;
    QTest::newRow("empty frame") << QList<QByteArray>{empty + a} << QList<QByteArray>{"", "{\"a\":1}"} << 0;
    QTest::newRow("too long, skipped in pieces") << QList<QByteArray>{tooLong.left(10), tooLong.mid(10) + a}
                                                 << QList<QByteArray>{"{\"a\":1}"} << 1;
    QTest::newRow("truncated") << QList<QByteArray>{a.left(6)} << QList<QByteArray>{} << 0;
}

void BrowserBridgeTest::framesAndLinesAreCut()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, skipped);
    bridge::FrameReader reader(32);
    QList<QByteArray> got;
    for (const QByteArray &chunk : chunks)
        got += reader.feed(chunk.constData(), chunk.size());
    QCOMPARE(got, frames);
    QCOMPARE(reader.skippedFrames(), skipped);

    // Lines the same way: a long one is skipped to its end, the next one comes through.
    bridge::LineReader lines(8);
    QCOMPARE(lines.feed("abc\nde"), QList<QByteArray>{"abc"});
    QCOMPARE(lines.feed("f\n0123456789"), QList<QByteArray>{"def"});
    QCOMPARE(lines.feed("more\nok\n"), QList<QByteArray>{"ok"});
    QCOMPARE(lines.skippedLines(), 1);
}

void BrowserBridgeTest::socketFolderIsPrivate()
{
    Bridge bridge;
    const QString folder = bridge.runtime.filePath(QStringLiteral("studymoat"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                              | QFile::ExeOther));
    QVERIFY2(bridge.inspector->listen(), qPrintable(bridge.inspector->errorString()));
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup), QFile::Permissions());
    QCOMPARE(QFileInfo(bridge.socketPath()).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());

    // A second app on the same socket is refused; a socket left by a dead one is taken over.
    Bridge second;
    ExtensionBridgeInspector::Options options;
    options.socketPath = bridge.socketPath();
    ExtensionBridgeInspector again(options);
    QVERIFY(!again.listen());
    bridge.inspector.reset();
    QFile stale(options.socketPath);
    QVERIFY(stale.open(QIODevice::WriteOnly)); // a plain file where the socket was
    stale.close();
    QVERIFY2(again.listen(), qPrintable(again.errorString()));

    // A folder that is a link is refused.
    QTemporaryDir elsewhere;
    const QString linked = second.runtime.filePath(QStringLiteral("studymoat"));
    QVERIFY(QFile::link(elsewhere.path(), linked));
    QVERIFY(!second.inspector->listen());
    QVERIFY(second.inspector->errorString().contains(u"not a folder"));
}

void BrowserBridgeTest::frontTabComesFromTheBrowserWithTheFrontPid()
{
    Bridge bridge;
    QVERIFY(bridge.inspector->listen());
    QSignalSpy snapshots(bridge.inspector.get(), &ExtensionBridgeInspector::snapshotChanged);
    Host host(bridge.runtime.path());
    host.send(QJsonObject{{"event", "hello"}, {"manifestVersion", 3}});
    host.send(tabsEvent({window(1, false, {tab(11, "https://www.youtube.com/", true)}),
                         window(2, true, {tab(21, "https://en.wikipedia.org/wiki/Derivative", true), tab(22, "https://x.com/")})},
                        2));
    QTRY_COMPARE_WITH_TIMEOUT(snapshots.size(), 1, 10000);
    QCOMPARE(snapshots.first().first().toLongLong(), ownPid);

    const RunningApplication browser = browserApp(ownPid);
    const RunningApplication otherProcess = browserApp(ownPid + 100000);
    QVERIFY(bridge.inspector->isConnected(browser));
    QVERIFY(!bridge.inspector->isConnected(otherProcess));
    QCOMPARE(bridge.inspector->frontTabURL(browser), QUrl("https://en.wikipedia.org/wiki/Derivative"));
    // Same name, same entry, another pid: not this connection.
    QCOMPARE(bridge.inspector->frontTabURL(otherProcess), std::nullopt);
    QVERIFY(bridge.inspector->isBrowser(otherProcess));
    QVERIFY(!bridge.inspector->isBrowser(FakeApplications::app(9, QStringLiteral("Text Editor"), QStringLiteral("org.gnome.TextEditor"))));

    // The connected process stands for its browser; the helpers of the same browser do not.
    const RunningApplication firefox = FakeApplications::app(77, QStringLiteral("Firefox ESR"), QStringLiteral("firefox-esr"));
    const QList<RunningApplication> running{otherProcess, browser, browserApp(ownPid + 100001), firefox, FakeApplications::app(78, "Firefox ESR", "firefox-esr")};
    QCOMPARE(bridge.inspector->runningBrowsers(running), (QList<RunningApplication>{browser, firefox}));

    const QList<BrowserTab> tabs = bridge.inspector->allTabs(browser);
    QCOMPARE(tabs.size(), 3);
    QCOMPARE(tabs.at(2), (BrowserTab{QStringLiteral("Chromium Web Browser"), 2, 22, QUrl("https://x.com/")}));

    QVERIFY(!bridge.inspector->frontWindowHidden(browser));

    // In front, but with no window of its lists focused (an incognito window the extension may not
    // enter): no other window stands in for it, and the front window is hidden.
    host.send(tabsEvent({window(1, false, {tab(11, "https://www.youtube.com/", true)})}, QJsonValue()));
    QTRY_COMPARE_WITH_TIMEOUT(snapshots.size(), 2, 10000);
    QCOMPARE(bridge.inspector->frontTabURL(browser), std::nullopt);
    QVERIFY(bridge.inspector->frontWindowHidden(browser));
    // A focused window the list does not hold is just as hidden, whichever window says it is focused.
    host.send(tabsEvent({window(1, true, {tab(11, "https://www.youtube.com/", true)})}, 7));
    QTRY_COMPARE_WITH_TIMEOUT(snapshots.size(), 3, 10000);
    QCOMPARE(bridge.inspector->frontTabURL(browser), std::nullopt);
    QVERIFY(bridge.inspector->frontWindowHidden(browser));
    // Neither for a browser that is not connected: that is another reason.
    QVERIFY(!bridge.inspector->frontWindowHidden(otherProcess));
    // The browser's kind comes from what it started its host with.
    QCOMPARE(bridge.inspector->family(browser), BrowserInspector::Family::chromium);
}

void BrowserBridgeTest::guardClosesBlockedTabsThroughTheHost()
{
    Bridge bridge;
    QVERIFY(bridge.inspector->listen());
    QSignalSpy snapshots(bridge.inspector.get(), &ExtensionBridgeInspector::snapshotChanged);
    Host host(bridge.runtime.path());
    host.send(tabsEvent({window(4, true, {tab(40, "https://www.youtube.com/watch?v=1", true), tab(41, "https://khanacademy.org/"),
                                          tab(42, "https://m.youtube.com/"), tab(43, "not a url at all")})},
                        4));
    QTRY_COMPARE_WITH_TIMEOUT(snapshots.size(), 1, 10000);

    EngineFixture fixture;
    fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"blockedDomains\":[\"youtube.com\"]"));
    fixture.applications.running = {browserApp(ownPid)};
    GuardServices services = fixture.services();
    services.browsers = bridge.inspector.get();
    GuardController controller(services);
    controller.lockNow();
    fixture.tickFor(controller, 5);
    QCOMPARE(EngineFixture::eventTexts(controller).first(), QStringLiteral("Closed 2 blocked browser tabs: youtube.com, m.youtube.com."));
    const std::optional<QJsonObject> request = host.nextFrame();
    QVERIFY(request);
    QCOMPARE(request->value("op").toString(), QStringLiteral("close"));
    QCOMPARE(request->value("tabIds").toArray(), (QJsonArray{40, 42}));
    QVERIFY(request->value("id").isDouble());
    QCOMPARE(controller.browsers()->connectedBrowserNames(), QStringList{"Chromium Web Browser"});
}

void BrowserBridgeTest::hostWaitsForTheAppAndHandsOverTheNewestList()
{
    Bridge bridge;
    Host host(bridge.runtime.path());
    host.send(tabsEvent({window(1, true, {tab(1, "https://old.example/", true)})}, 1));
    host.send(tabsEvent({window(1, true, {tab(2, "https://new.example/", true)})}, 1));
    QTest::qWait(300); // the host has nobody to talk to yet
    QCOMPARE(host.process.state(), QProcess::Running);

    QSignalSpy connected(bridge.inspector.get(), &ExtensionBridgeInspector::browserConnected);
    QVERIFY(bridge.inspector->listen());
    QTRY_VERIFY_WITH_TIMEOUT(bridge.inspector->frontTabURL(browserApp(ownPid)) == QUrl("https://new.example/"), 10000);
    QCOMPARE(connected.size(), 1);

    // The app restarts: the host comes back by itself with the same list.
    bridge.inspector.reset();
    Bridge restarted;
    ExtensionBridgeInspector::Options options;
    options.socketPath = QDir(bridge.runtime.path()).filePath(QStringLiteral("studymoat/browsers.sock"));
    ExtensionBridgeInspector again(options);
    QVERIFY(again.listen());
    QTRY_VERIFY_WITH_TIMEOUT(again.frontTabURL(browserApp(ownPid)) == QUrl("https://new.example/"), 10000);
}

void BrowserBridgeTest::hostEndsWhenTheBrowserClosesItsInput()
{
    Bridge bridge;
    QVERIFY(bridge.inspector->listen());
    QSignalSpy connected(bridge.inspector.get(), &ExtensionBridgeInspector::browserConnected);
    Host host(bridge.runtime.path());
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 10000);
    host.process.closeWriteChannel();
    QVERIFY(host.process.waitForFinished(10000));
    QCOMPARE(host.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.process.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(bridge.inspector->connectionCount(), 0, 10000);
    QVERIFY(!bridge.inspector->isConnected(browserApp(ownPid)));
}

void BrowserBridgeTest::badFramesFromTheBrowser_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not JSON") << bridge::frame("{\"event\": tabs");
    QTest::newRow("a JSON array") << bridge::frame("[1,2,3]");
    QTest::newRow("invalid UTF-8") << bridge::frame("{\"event\":\"tabs\",\"x\":\"\xff\xfe\"}");
    QTest::newRow("empty frame") << bridge::frame("");
    QTest::newRow("tabs of the wrong shape") << bridge::frame("{\"event\":\"tabs\",\"tabs\":{\"windows\":\"many\"}}");
    QByteArray huge(bridge::largestFrameFromBrowser + 1, ' ');
    QTest::newRow("longer than 64 MiB") << bridge::frame(huge);
}

void BrowserBridgeTest::badFramesFromTheBrowser()
{
    QFETCH(QByteArray, bytes);
    Bridge bridge;
    QVERIFY(bridge.inspector->listen());
    QSignalSpy snapshots(bridge.inspector.get(), &ExtensionBridgeInspector::snapshotChanged);
    Host host(bridge.runtime.path());
    host.send(tabsEvent({window(1, true, {tab(1, "https://before.example/", true)})}, 1));
    QTRY_COMPARE_WITH_TIMEOUT(snapshots.size(), 1, 10000);
    host.process.write(bytes);
    while (host.process.bytesToWrite() > 0 && host.process.waitForBytesWritten(10000)) {
    }
    // Still the same host, and it still relays what comes after.
    host.send(tabsEvent({window(1, true, {tab(2, "https://after.example/", true)})}, 1));
    QTRY_COMPARE_WITH_TIMEOUT(snapshots.size(), 2, 30000);
    QCOMPARE(bridge.inspector->frontTabURL(browserApp(ownPid)), QUrl("https://after.example/"));
    QCOMPARE(host.process.state(), QProcess::Running);
    QCOMPARE(bridge.inspector->connectionCount(), 1);

    // A frame cut off by the browser going away ends the host cleanly.
    host.process.write(bridge::frame("{\"event\":\"tabs\"}").left(7));
    host.process.closeWriteChannel();
    QVERIFY(host.process.waitForFinished(10000));
    QCOMPARE(host.process.exitStatus(), QProcess::NormalExit);
}

void BrowserBridgeTest::hostAnswersBadRequestsWithErrors()
{
    // The test is the app here, to see exactly what the host answers.
    QTemporaryDir runtime;
    QVERIFY(QDir().mkpath(runtime.filePath(QStringLiteral("studymoat"))));
    QLocalServer server;
    QVERIFY(server.listen(runtime.filePath(QStringLiteral("studymoat/browsers.sock"))));
    Host host(runtime.path());
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
    QLocalSocket *app = server.nextPendingConnection();
    bridge::LineReader reader(bridge::largestLine);
    QList<QByteArray> lines;
    const auto nextLine = [&]() -> QJsonObject {
        QElapsedTimer timer;
        timer.start();
        while (lines.isEmpty() && !timer.hasExpired(10000)) {
            app->waitForReadyRead(100);
            lines += reader.feed(app->readAll());
        }
        return lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(lines.takeFirst()).object();
    };
    const QJsonObject hello = nextLine();
    QCOMPARE(hello.value("event").toString(), QStringLiteral("host"));
    QCOMPARE(hello.value("browserPid").toInteger(), ownPid);
    QCOMPARE(hello.value("hostPid").toInteger(), host.process.processId());
    QCOMPARE(hello.value("args").toArray(), QJsonArray{"chrome-extension://id/"});

    const auto expectError = [&](const QByteArray &line, const QJsonValue &id, const QString &error) {
        app->write(line + '\n');
        const QJsonObject reply = nextLine();
        QCOMPARE(reply.value("ok"), QJsonValue(false));
        QCOMPARE(reply.value("id"), id);
        QCOMPARE(reply.value("error").toString(), error);
    };
    expectError("{\"id\":5,\"op\":\"explode\"}", 5, QStringLiteral("unknown operation"));
    expectError("{\"op\":\"close\",\"tabIds\":[3]}", QJsonValue(), QStringLiteral("unknown operation"));
    expectError("garbage", QJsonValue(), QStringLiteral("not a JSON object"));
    expectError("{\"id\":6,\"op\":\"close\",\"tabIds\":[\"" + QByteArray(bridge::largestFrameToBrowser, 'a') + "\"]}", QJsonValue(),
                QStringLiteral("request too large"));
    // A good request after all that reaches the browser as one frame.
    app->write("{\"id\":7,\"op\":\"close\",\"tabIds\":[3]}\n");
    const std::optional<QJsonObject> request = host.nextFrame();
    QVERIFY(request);
    QCOMPARE(request->value("id").toInteger(), 7);
    QCOMPARE(request->value("tabIds").toArray(), QJsonArray{3});
    QCOMPARE(host.process.state(), QProcess::Running);
}

void BrowserBridgeTest::badPeersAreDropped_data()
{
    QTest::addColumn<QByteArray>("bytes"); // what the peer says; empty: nothing at all
    QTest::newRow("never speaks") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("hello there\n");
    QTest::newRow("JSON but not an object") << QByteArray("[1]\n");
    QTest::newRow("no browser pid") << QByteArray("{\"event\":\"host\"}\n");
    QTest::newRow("pid out of range") << QByteArray("{\"event\":\"host\",\"browserPid\":99999999999}\n");
    QTest::newRow("a line longer than any frame") << QByteArray("{\"event\":\"host\",\"browserPid\":5,\"x\":\"")
            + QByteArray(bridge::largestLine + 10, 'x');
}

void BrowserBridgeTest::badPeersAreDropped()
{
    QFETCH(QByteArray, bytes);
    Bridge bridge(300);
    QVERIFY(bridge.inspector->listen());
    QSignalSpy dropped(bridge.inspector.get(), &ExtensionBridgeInspector::connectionDropped);
    QLocalSocket peer;
    peer.connectToServer(bridge.socketPath());
    QVERIFY(peer.waitForConnected(5000));
    peer.write(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(dropped.size(), 1, 30000);
    QCOMPARE(bridge.inspector->connectionCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 10000);

    // The guard goes on, and tells why the browser in front cannot be checked.
    EngineFixture fixture;
    fixture.writeFile(QStringLiteral("config.json"),
                      EngineFixture::configWith("\"allowedStudyApps\":[\"Chromium\"],\"allowedStudyDomains\":[\"khanacademy.org\"]"));
    fixture.applications.bringToFront(browserApp(5));
    GuardServices services = fixture.services();
    services.browsers = bridge.inspector.get();
    GuardController controller(services);
    controller.startStudy();
    fixture.tickFor(controller, 6);
    QVERIFY2(controller.session()->statusMessage().contains(u"is not connected to Studymoat"), qPrintable(controller.session()->statusMessage()));
    QCOMPARE(controller.browsers()->unconnectedBrowserNames(), QStringList{"Chromium Web Browser"});
}

void BrowserBridgeTest::snapshotShapes_data()
{
    QTest::addColumn<QJsonObject>("tabs");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("tabCount");
    QTest::addColumn<QString>("front"); // empty: none

    QJsonArray many;
    for (int i = 0; i < 10000; ++i)
        many.append(tab(i, QStringLiteral("https://site%1.example/page").arg(i), i == 9999));
    QTest::newRow("10,000 tabs") << QJsonObject{{"focusedWindow", 1}, {"windows", QJsonArray{window(1, true, many)}}} << true << 10000
                                 << "https://site9999.example/page";
    QJsonArray tooMany = many;
    for (int i = 10000; i < 25000; ++i)
        tooMany.append(tab(i, QStringLiteral("https://more.example/")));
    QTest::newRow("cut at the limit") << QJsonObject{{"focusedWindow", 1}, {"windows", QJsonArray{window(1, true, tooMany)}}} << true
                                      << 20000 << "https://site9999.example/page";
    QTest::newRow("a URL that is no URL") << QJsonObject{{"focusedWindow", 1}, {"windows", QJsonArray{window(1, true, {tab(1, "http://[::1", true)})}}}
                                          << true << 1 << "";
    QTest::newRow("no windows") << QJsonObject{{"focusedWindow", QJsonValue()}, {"windows", QJsonArray{}}} << true << 0 << "";
    QTest::newRow("windows not a list") << QJsonObject{{"windows", 3}} << false << 0 << "";
    QTest::newRow("tab id a string") << QJsonObject{{"windows", QJsonArray{window(1, true, {QJsonObject{{"id", "1"}, {"url", "https://a/"}}})}}}
                                     << false << 0 << "";
    QTest::newRow("fractional window id") << QJsonObject{{"focusedWindow", 1.5}, {"windows", QJsonArray{}}} << false << 0 << "";
}

void BrowserBridgeTest::snapshotShapes()
{
    QFETCH(QJsonObject, tabs);
    QFETCH(bool, taken);
    QFETCH(int, tabCount);
    QFETCH(QString, front);

    Bridge bridge;
    QVERIFY(bridge.inspector->listen());
    QSignalSpy snapshots(bridge.inspector.get(), &ExtensionBridgeInspector::snapshotChanged);
    QLocalSocket peer;
    peer.connectToServer(bridge.socketPath());
    QVERIFY(peer.waitForConnected(5000));
    peer.write("{\"event\":\"host\",\"browserPid\":4321}\n");
    peer.write(compact(QJsonObject{{"event", "tabs"}, {"tabs", tabs}}) + '\n');
    // A marker after it tells when the line before was read.
    peer.write(compact(tabsEvent({window(9, true, {tab(99, "https://marker.example/", true)})}, 9)) + '\n');
    QTRY_COMPARE_WITH_TIMEOUT(snapshots.size(), taken ? 2 : 1, 30000);
    QCOMPARE(bridge.inspector->connectionCount(), 1);
    if (!taken)
        return;
    // Read the first list again, now that it is the newest.
    peer.write(compact(QJsonObject{{"event", "tabs"}, {"tabs", tabs}}) + '\n');
    QTRY_COMPARE_WITH_TIMEOUT(snapshots.size(), 3, 30000);
    const RunningApplication browser = browserApp(4321);
    QCOMPARE(bridge.inspector->allTabs(browser).size(), tabCount);
    const std::optional<QUrl> url = bridge.inspector->frontTabURL(browser);
    QCOMPARE(url.value_or(QUrl()).toString(), front);
}

void BrowserBridgeTest::everyHostOfABrowserTellsItsOwnWindows()
{
    // Two profiles of one browser process: each starts a host, and each host lists its own windows.
    Bridge bridge;
    QVERIFY(bridge.inspector->listen());
    QSignalSpy snapshots(bridge.inspector.get(), &ExtensionBridgeInspector::snapshotChanged);
    QLocalSocket first;
    QLocalSocket second;
    for (QLocalSocket *peer : {&first, &second}) {
        peer->connectToServer(bridge.socketPath());
        QVERIFY(peer->waitForConnected(5000));
        peer->write("{\"event\":\"host\",\"browserPid\":555,\"args\":[\"chrome-extension://id/\"]}\n");
    }
    const auto push = [&](QLocalSocket &peer, const QJsonObject &event) {
        const qsizetype before = snapshots.size();
        peer.write(compact(event) + '\n');
        return QTest::qWaitFor([&] { return snapshots.size() > before; }, 10000);
    };
    QVERIFY(push(first, tabsEvent({window(1, true, {tab(10, "https://first.example/", true), tab(11, "https://www.youtube.com/")})}, 1)));
    QVERIFY(push(second, tabsEvent({window(2, false, {tab(20, "https://second.example/", true), tab(21, "https://m.youtube.com/")})},
                                   QJsonValue())));
    const RunningApplication browser = browserApp(555);
    QCOMPARE(bridge.inspector->connectionCount(), 2);
    QCOMPARE(bridge.inspector->connectedBrowserPids(), QList<qint64>{555});
    // The profile without the focus does not hide the one that has it.
    QCOMPARE(bridge.inspector->frontTabURL(browser), QUrl("https://first.example/"));
    QVERIFY(!bridge.inspector->frontWindowHidden(browser));
    QCOMPARE(bridge.inspector->allTabs(browser).size(), 4);

    // The focus moves to the other profile's window.
    QVERIFY(push(first, tabsEvent({window(1, false, {tab(10, "https://first.example/", true), tab(11, "https://www.youtube.com/")})},
                                  QJsonValue())));
    QVERIFY(push(second, tabsEvent({window(2, true, {tab(20, "https://second.example/", true), tab(21, "https://m.youtube.com/")})}, 2)));
    QCOMPARE(bridge.inspector->frontTabURL(browser), QUrl("https://second.example/"));

    // Each host is asked to close only the tabs of its own list.
    bridge.inspector->closeTabs(bridge.inspector->allTabs(browser).mid(1, 2), browser); // 11 and 20
    const auto request = [](QLocalSocket &peer) {
        bridge::LineReader reader(bridge::largestLine);
        QList<QByteArray> lines;
        QElapsedTimer timer;
        timer.start();
        while (lines.isEmpty() && !timer.hasExpired(10000)) {
            QTest::qWait(20); // the inspector's side writes from the event loop
            lines += reader.feed(peer.readAll());
        }
        return lines.isEmpty() ? QJsonArray() : QJsonDocument::fromJson(lines.first()).object().value("tabIds").toArray();
    };
    QCOMPARE(request(first), QJsonArray{11});
    QCOMPARE(request(second), QJsonArray{20});

    // Neither profile has the focus: the window in front is hidden from both.
    QVERIFY(push(second, tabsEvent({window(2, false, {tab(20, "https://second.example/", true)})}, QJsonValue())));
    QVERIFY(bridge.inspector->frontWindowHidden(browser));
    QCOMPARE(bridge.inspector->frontTabURL(browser), std::nullopt);

    // A profile whose host goes away leaves the other connected.
    second.abort();
    QTRY_COMPARE_WITH_TIMEOUT(bridge.inspector->connectionCount(), 1, 10000);
    QVERIFY(bridge.inspector->isConnected(browser));
    QCOMPARE(bridge.inspector->allTabs(browser).size(), 2);
}

void BrowserBridgeTest::hostArgumentsTellTheBrowser_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("family");
    QTest::newRow("chromium") << QStringList{"chrome-extension://hgodfhdcfpbjcbnfebmnfjdkfkmacnei/"} << int(BrowserInspector::Family::chromium);
    QTest::newRow("chromium with a parent window")
        << QStringList{"chrome-extension://hgodfhdcfpbjcbnfebmnfjdkfkmacnei/", "--parent-window=0"} << int(BrowserInspector::Family::chromium);
    QTest::newRow("firefox") << QStringList{"/usr/lib/mozilla/native-messaging-hosts/org.studymoat.browser.json", "tabs@studymoat.app"}
                             << int(BrowserInspector::Family::firefox);
    QTest::newRow("none") << QStringList{} << int(BrowserInspector::Family::other);
    QTest::newRow("something else") << QStringList{"moz-extension://x/"} << int(BrowserInspector::Family::other);
}

void BrowserBridgeTest::hostArgumentsTellTheBrowser()
{
    QFETCH(QStringList, arguments);
    QTEST(int(ExtensionBridgeInspector::familyOf(arguments)), "family");
}

// A connected browser in front whose window the extension cannot see: no second counts while site
// rules apply, the status says what to turn on in that browser, and the engine knows for how long.
void BrowserBridgeTest::hiddenWindowInFrontPausesStudy_data()
{
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QJsonValue>("privateWindows");
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<QString>("reason"); // empty: the second counts
    const QByteArray chromium = "[\"chrome-extension://id/\"]";
    const QByteArray firefox = "[\"/usr/lib/mozilla/native-messaging-hosts/org.studymoat.browser.json\",\"tabs@studymoat.app\"]";
    const QByteArray blocked = "\"blockedDomains\":[\"youtube.com\"]";
    const QByteArray study = "\"allowedStudyDomains\":[\"khanacademy.org\"]";
    QTest::newRow("chromium incognito, blocked sites") << chromium << QJsonValue(false) << blocked
                                                        << "Paused: an incognito window of Chromium Web Browser is in front";
    QTest::newRow("chromium incognito, study sites") << chromium << QJsonValue(false) << study
                                                      << "Paused: an incognito window of Chromium Web Browser is in front";
    QTest::newRow("firefox private") << firefox << QJsonValue(false) << blocked << "Paused: a private window of Chromium Web Browser is in front";
    QTest::newRow("another browser, private") << QByteArray("[]") << QJsonValue(false) << blocked
                                              << "Paused: a private window of Chromium Web Browser is in front";
    QTest::newRow("private windows seen, still hidden") << chromium << QJsonValue(true) << blocked
                                                        << "Paused: the window in front in Chromium Web Browser is one";
    QTest::newRow("extension that does not say") << chromium << QJsonValue() << blocked
                                                 << "Paused: the window in front in Chromium Web Browser is one";
    QTest::newRow("no site rules") << chromium << QJsonValue(false) << QByteArray("\"blockedDomains\":[]") << "";
}

void BrowserBridgeTest::hiddenWindowInFrontPausesStudy()
{
    QFETCH(QByteArray, arguments);
    QFETCH(QJsonValue, privateWindows);
    QFETCH(QByteArray, rules);
    QFETCH(QString, reason);

    Bridge bridge;
    QVERIFY(bridge.inspector->listen());
    QSignalSpy snapshots(bridge.inspector.get(), &ExtensionBridgeInspector::snapshotChanged);
    QLocalSocket peer;
    peer.connectToServer(bridge.socketPath());
    QVERIFY(peer.waitForConnected(5000));
    peer.write("{\"event\":\"host\",\"browserPid\":777,\"args\":" + arguments + "}\n");
    const auto push = [&](const QJsonValue &focused) {
        const qsizetype before = snapshots.size();
        peer.write(compact(tabsEvent({window(3, focused.isDouble(), {tab(30, "https://www.khanacademy.org/math", true)})}, focused,
                                     privateWindows.isNull() ? QJsonValue(QJsonValue::Undefined) : privateWindows))
                   + '\n');
        return QTest::qWaitFor([&] { return snapshots.size() > before; }, 10000);
    };
    QVERIFY(push(QJsonValue()));

    EngineFixture fixture;
    fixture.writeFile(QStringLiteral("config.json"),
                      EngineFixture::configWith("\"allowedStudyApps\":[\"Chromium\"]," + rules + ",\"maxIdleSeconds\":3600"));
    fixture.applications.bringToFront(browserApp(777));
    GuardServices services = fixture.services();
    services.browsers = bridge.inspector.get();
    GuardController controller(services);
    const Enforcement &enforcement = controller.enforcement();
    controller.startStudy();
    const qint64 start = controller.session()->studyRemaining();
    fixture.tickFor(controller, 1);
    if (reason.isEmpty()) {
        QCOMPARE(controller.session()->studyRemaining(), start - 1);
        QCOMPARE(enforcement.unreadableFrontWindowMilliseconds(), 0);
        return;
    }
    QVERIFY2(controller.session()->statusMessage().startsWith(reason), qPrintable(controller.session()->statusMessage()));
    QCOMPARE(controller.session()->studyRemaining(), start);
    QCOMPARE(enforcement.unreadableFrontBrowser().value_or(RunningApplication()).processIdentifier, 777);
    const qint64 seen = enforcement.unreadableFrontWindowMilliseconds();
    fixture.tickFor(controller, 5);
    QCOMPARE(controller.session()->studyRemaining(), start);
    QCOMPARE(enforcement.unreadableFrontWindowMilliseconds(), seen + 5000);
    // Following it twice in one tick changes nothing.
    controller.enforcement().followFrontWindow(fixture.applications.front);
    QCOMPARE(enforcement.unreadableFrontWindowMilliseconds(), seen + 5000);

    // Back in a window the extension sees: the second counts, and the count of the hidden one ends.
    QVERIFY(push(3));
    fixture.tickFor(controller, 1);
    QCOMPARE(controller.session()->studyRemaining(), start - 1);
    QCOMPARE(enforcement.unreadableFrontWindowMilliseconds(), 0);
    QVERIFY(!enforcement.unreadableFrontBrowser());

    // Another program in front between two looks at the hidden window starts the count afresh.
    QVERIFY(push(QJsonValue()));
    fixture.tickFor(controller, 2);
    QCOMPARE(enforcement.unreadableFrontWindowMilliseconds(), 1000);
    fixture.applications.bringToFront(FakeApplications::app(9, QStringLiteral("Text Editor"), QStringLiteral("org.gnome.TextEditor")));
    fixture.tickFor(controller, 1);
    QCOMPARE(enforcement.unreadableFrontWindowMilliseconds(), 0);
    // Back in the browser: in that first tick its list may still be the one it sent when it lost
    // the focus, so the hidden window is not blamed yet; from the next tick on it pauses again.
    fixture.applications.bringToFront(browserApp(777));
    fixture.tickFor(controller, 1);
    QCOMPARE(enforcement.unreadableFrontWindowMilliseconds(), 0);
    QVERIFY2(!controller.session()->statusMessage().startsWith(reason), qPrintable(controller.session()->statusMessage()));
    const qint64 back = controller.session()->studyRemaining();
    fixture.tickFor(controller, 1);
    QCOMPARE(enforcement.unreadableFrontWindowMilliseconds(), 1000);
    QCOMPARE(controller.session()->studyRemaining(), back);
    QVERIFY(controller.session()->statusMessage().startsWith(reason));

    // Locked, nothing counts; the window is followed all the same. Outside blocking it is not.
    controller.lockNow();
    controller.enforcement().followFrontWindow(fixture.applications.front);
    const qint64 locked = enforcement.unreadableFrontWindowMilliseconds();
    fixture.clock.advance(3);
    controller.enforcement().followFrontWindow(fixture.applications.front);
    QCOMPARE(enforcement.unreadableFrontWindowMilliseconds(), locked + 3000);
    controller.stopGuard();
    controller.enforcement().followFrontWindow(fixture.applications.front);
    QCOMPARE(enforcement.unreadableFrontWindowMilliseconds(), 0);
}

void BrowserBridgeTest::browsersLineSaysWhatToTurnOn()
{
    Bridge bridge;
    bridge.inspector.reset();
    ExtensionBridgeInspector::Options options;
    options.socketPath = bridge.runtime.filePath(QStringLiteral("studymoat/browsers.sock"));
    options.isBrowserApplication = [](const RunningApplication &application) { return application.bundleIdentifier.has_value(); };
    // The browser of pid 303 has the extension installed, but runs it only from its next start.
    options.needsRestart = [](const RunningApplication &application) { return application.processIdentifier == 303; };
    ExtensionBridgeInspector inspector(options);
    QVERIFY(inspector.listen());
    QSignalSpy snapshots(&inspector, &ExtensionBridgeInspector::snapshotChanged);
    QLocalSocket chromium;
    QLocalSocket firefox;
    chromium.connectToServer(options.socketPath);
    firefox.connectToServer(options.socketPath);
    QVERIFY(chromium.waitForConnected(5000) && firefox.waitForConnected(5000));
    chromium.write("{\"event\":\"host\",\"browserPid\":101,\"args\":[\"chrome-extension://id/\"]}\n"
                   + compact(tabsEvent({window(1, true, {tab(1, "https://a.example/", true)})}, 1, false)) + '\n');
    firefox.write("{\"event\":\"host\",\"browserPid\":202,\"args\":[\"/usr/lib/mozilla/native-messaging-hosts/org.studymoat.browser.json\",\"tabs@studymoat.app\"]}\n"
                  + compact(tabsEvent({window(1, true, {tab(1, "https://a.example/", true)})}, 1, true)) + '\n');
    QTRY_COMPARE_WITH_TIMEOUT(snapshots.size(), 2, 10000);

    EngineFixture fixture;
    fixture.writeFile(QStringLiteral("config.json"),
                      EngineFixture::configWith("\"allowedStudyApps\":[\"Firefox\"],\"allowedStudyDomains\":[\"a.example\"]"));
    fixture.applications.running = {browserApp(101), FakeApplications::app(202, "Firefox ESR", "firefox-esr"),
                                    FakeApplications::app(303, "Firefox ESR", "firefox-esr", "/usr/lib/firefox-esr/firefox-esr"),
                                    FakeApplications::app(404, "Brave", "brave-browser")};
    GuardServices services = fixture.services();
    services.browsers = &inspector;
    GuardController controller(services);
    fixture.tickFor(controller, 1);
    QCOMPARE(controller.browsers()->browserConnectionText(),
             QStringLiteral("Connected browsers: Chromium Web Browser, Firefox ESR. Incognito windows of Chromium Web Browser are not "
                            "checked: on chrome://extensions, choose Details under Studymoat and turn on \"Allow in Incognito\". "
                            "Not connected: Brave. Turn on the Studymoat extension there so its tabs are checked."));
    // Only the other Firefox is left: it connects once restarted, and the pause in front of it says so.
    fixture.applications.running = {FakeApplications::app(303, "Firefox ESR", "firefox-esr")};
    fixture.applications.front = fixture.applications.running.first();
    controller.startStudy();
    fixture.tickFor(controller, 1);
    QCOMPARE(controller.browsers()->browserConnectionText(),
             QStringLiteral("Restart to connect: Firefox ESR. A browser starts the Studymoat extension only from its next start after installing it."));
    QCOMPARE(controller.browsers()->unconnectedBrowserNames(), QStringList{"Firefox ESR"});
    QVERIFY2(controller.session()->statusMessage().startsWith(u"Paused: Firefox ESR is not connected to Studymoat yet"),
             qPrintable(controller.session()->statusMessage()));
}

void BrowserBridgeTest::socketOfAnotherUserIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    Bridge bridge;
    QVERIFY(bridge.inspector->listen());
    QSignalSpy dropped(bridge.inspector.get(), &ExtensionBridgeInspector::connectionDropped);
    // Let another user reach the socket at all, as a careless setup might; the peer check still holds.
    const QString folder = QFileInfo(bridge.socketPath()).path();
    for (const QString &path : {bridge.runtime.path(), folder, bridge.socketPath()})
        QVERIFY(QFile::setPermissions(path, QFileInfo(path).permissions() | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    QProcess intruder;
    intruder.start(QStringLiteral("setpriv"),
                   {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                    "import socket,sys,time\n"
                    "s=socket.socket(socket.AF_UNIX)\n"
                    "s.connect(sys.argv[1])\n"
                    "s.sendall(b'{\"event\":\"host\",\"browserPid\":4444}\\n')\n"
                    "time.sleep(1)\n",
                    bridge.socketPath()});
    QTRY_COMPARE_WITH_TIMEOUT(dropped.size(), 1, 10000);
    QCOMPARE(dropped.first().first().toString(), QStringLiteral("a process of another user"));
    QVERIFY(!bridge.inspector->isConnected(browserApp(4444)));
    QVERIFY(intruder.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(BrowserBridgeTest)
#include "tst_browser_bridge.moc"

// A browser that floods the app with long tab lists: once they stop coming, the memory they took is
// given back, once; short lists never ask for it.
void BrowserBridgeTest::memoryOfLongListsIsGivenBackWhenTheyStop()
{
    Bridge bridge;
    QVERIFY(bridge.inspector->listen());
    QSignalSpy snapshots(bridge.inspector.get(), &ExtensionBridgeInspector::snapshotChanged);
    Host host(bridge.runtime.path());
    host.send(QJsonObject{{"event", "hello"}, {"manifestVersion", 3}});
    host.send(tabsEvent({window(1, true, {tab(11, "https://en.wikipedia.org/", true)})}, 1));
    QTRY_COMPARE_WITH_TIMEOUT(snapshots.size(), 1, 10000);
    QTest::qWait(100);
    QCOMPARE(bridge.inspector->memoryReleases(), 0);

    QJsonArray tabs;
    for (int i = 0; i < 5000; ++i)
        tabs.append(tab(100 + i, QStringLiteral("https://pages.example.org/article-%1?from=a-long-tab-list").arg(i), i == 0));
    const QJsonObject longList = tabsEvent({window(1, true, tabs)}, 1);
    for (int i = 0; i < 3; ++i)
        host.send(longList);
    QTRY_COMPARE_WITH_TIMEOUT(snapshots.size(), 4, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(bridge.inspector->memoryReleases(), 1, 20000);
    QCOMPARE(bridge.inspector->allTabs(browserApp(ownPid)).size(), 5000);
}
