// cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTUDYMOAT_BUILD_TESTS=OFF && cmake --build build/bench --target studymoat_browser_bridge_bench && build/bench/bin/studymoat_browser_bridge_bench
//
// The browser work of the one-second tick: a host on the real socket pushes tab lists of 10, 100 and
// 1,000 tabs to the inspector, and a study tick with that browser in front (front-tab check, and the
// tab sweep on every fifth tick) is timed against the same tick with no browser, side by side in this
// run. Then the way from a tab opened on a blocked site to the close request the host receives: how
// long the list takes to arrive, how many ticks pass until the sweep (at most five: the next sweep),
// and how long the request takes once the sweeping tick ran.
#include "extension_bridge_inspector.h"
#include "guard_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace studymoat;

namespace {

constexpr int ticksPerRound = 1000;

class StepClock final : public Clock
{
public:
    QDateTime now() const override { return m_start.addMSecs(m_ms); }
    qint64 monotonicMilliseconds() const override { return m_ms; }
    qint64 bootMilliseconds() const override { return m_ms; }
    QString bootId() const override { return QStringLiteral("bench"); }
    void advance() { m_ms += 1000; }

private:
    QDateTime m_start = QDateTime(QDate(2026, 3, 14), QTime(9, 0));
    qint64 m_ms = 0;
};

// A desktop of 200 processes with the browser in front.
class Applications final : public RunningApplications
{
public:
    explicit Applications(qint32 browserPid)
    {
        for (qint32 pid = 1000; pid < 1200; ++pid)
            m_running.append(application(pid, QStringLiteral("tool-%1").arg(pid), QStringLiteral("tool%1").arg(pid)));
        m_browser = application(browserPid, QStringLiteral("Chromium Web Browser"), QStringLiteral("chromium"));
        m_running.insert(100, m_browser);
    }
    QList<RunningApplication> runningApplications() override { return m_running; }
    std::optional<RunningApplication> frontmostApplication() override { return m_browser; }
    void terminate(const RunningApplication &) override {}
    void forceTerminate(const RunningApplication &) override {}
    qint32 ownProcessIdentifier() const override { return 1; }

private:
    static RunningApplication application(qint32 pid, const QString &name, const QString &id)
    {
        RunningApplication a;
        a.processIdentifier = pid;
        a.localizedName = name;
        a.bundleIdentifier = id;
        return a;
    }
    QList<RunningApplication> m_running;
    RunningApplication m_browser;
};

QByteArray tabsLine(int tabs, bool withBlocked)
{
    QJsonArray list;
    for (int i = 0; i < tabs; ++i) {
        const QString url = withBlocked && i == tabs - 1 ? QStringLiteral("https://www.youtube.com/watch?v=%1").arg(i)
                                                         : QStringLiteral("https://site%1.example/page/%1").arg(i);
        list.append(QJsonObject{{"id", i + 1}, {"index", i}, {"active", i == 0}, {"url", url}});
    }
    const QJsonObject window{{"id", 1}, {"focused", true}, {"incognito", false}, {"tabs", list}};
    const QJsonObject event{{"event", "tabs"}, {"tabs", QJsonObject{{"focusedWindow", 1}, {"lastFocusedWindow", 1}, {"windows", QJsonArray{window}}}}};
    return QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
}

template <typename Condition>
bool pumpUntil(Condition done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.hasExpired(timeoutMs))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Rig
{
    QTemporaryDir root;
    StepClock clock;
    std::unique_ptr<QSettings> preferences;
    std::unique_ptr<GuardController> controller;

    Rig(RunningApplications *applications, IdleSource *idle, BrowserInspector *browsers, const QByteArray &allowedApps)
    {
        preferences = std::make_unique<QSettings>(root.filePath("preferences.ini"), QSettings::IniFormat);
        QDir().mkpath(root.filePath("data"));
        QFile config(root.filePath("data/config.json"));
        config.open(QIODevice::WriteOnly);
        // The front tab is never an allowed site, so no second counts and nothing is saved: the
        // ticks compared differ only in the browser work.
        config.write("{\"blockedApps\":[],\"allowedStudyApps\":" + allowedApps
                     + ",\"blockedDomains\":[\"youtube.com\",\"reddit.com\"],"
                       "\"allowedStudyDomains\":[\"khanacademy.org\"],\"studyMinutes\":240,\"blocklistPresetVersion\":2}");
        config.close();
        GuardServices services;
        services.clock = &clock;
        services.applications = applications;
        services.idle = idle;
        services.browsers = browsers;
        services.preferences = preferences.get();
        services.storageFolder = root.filePath("data");
        services.startTimer = false;
        controller = std::make_unique<GuardController>(services);
        controller->startStudy();
    }

    // Microseconds per tick, as the median of five rounds.
    double tickMicros()
    {
        std::vector<double> rounds;
        for (int r = 0; r < 5; ++r) {
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < ticksPerRound; ++i) {
                clock.advance();
                controller->tick();
            }
            rounds.push_back(double(timer.nsecsElapsed()) / 1000.0 / ticksPerRound);
        }
        std::sort(rounds.begin(), rounds.end());
        return rounds[2];
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    ExtensionBridgeInspector::Options options;
    options.socketPath = runtime.filePath("studymoat/browsers.sock");
    options.isBrowserApplication = [](const RunningApplication &a) { return a.bundleIdentifier == u"chromium"; };
    ExtensionBridgeInspector inspector(options);
    if (!inspector.listen()) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(inspector.errorString()));
        return 1;
    }
    constexpr qint32 browserPid = 4242;
    Applications applications(browserPid);
    NoIdleSource idle;

    QLocalSocket host;
    host.connectToServer(options.socketPath);
    if (!host.waitForConnected(5000))
        return 1;
    host.write("{\"event\":\"host\",\"browserPid\":4242,\"hostPid\":1}\n");
    QByteArray received;
    QObject::connect(&host, &QLocalSocket::readyRead, [&] { received += host.readAll(); });

    NoBrowserInspector none;
    // Without a browser the same tick stops one check earlier: the front application is no study app.
    Rig baseline(&applications, &idle, &none, "[]");
    const double bare = baseline.tickMicros();
    std::printf("tick with no browser inspected: %.2f us\n", bare);

    Rig rig(&applications, &idle, &inspector, "[\"Chromium\"]");
    for (const int tabs : {10, 100, 1000}) {
        int changes = 0;
        const auto counter = QObject::connect(&inspector, &ExtensionBridgeInspector::snapshotChanged, [&] { ++changes; });
        host.write(tabsLine(tabs, false));
        if (!pumpUntil([&] { return changes > 0; }))
            return 1;
        QObject::disconnect(counter);
        const double withBrowser = rig.tickMicros();
        std::printf("tick with the browser in front, %4d tabs: %.2f us  (%.2fx the tick without)\n", tabs, withBrowser,
                    withBrowser / bare);
    }

    // From a blocked tab in a pushed list to the close request at the host.
    std::printf("blocked tab to close request (sweep every 5 ticks, 1 s apart):\n");
    for (const int tabs : {10, 100, 1000}) {
        std::vector<double> arrive, request;
        int mostTicks = 0;
        for (int sample = 0; sample < 5; ++sample) {
            host.write(tabsLine(tabs, false));
            int changes = 0;
            const auto counter = QObject::connect(&inspector, &ExtensionBridgeInspector::snapshotChanged, [&] { ++changes; });
            if (!pumpUntil([&] { return changes == 1; }))
                return 1;
            received.clear();
            QElapsedTimer timer;
            timer.start();
            host.write(tabsLine(tabs, true));
            if (!pumpUntil([&] { return changes == 2; }))
                return 1;
            QObject::disconnect(counter);
            arrive.push_back(double(timer.nsecsElapsed()) / 1e6);
            int ticks = 0;
            while (!received.contains("\"close\"") && ticks < 10) {
                ++ticks;
                rig.clock.advance();
                timer.restart();
                rig.controller->tick();
                pumpUntil([&] { return received.contains("\"close\""); }, ticks < 5 ? 20 : 2000);
            }
            if (!received.contains("\"close\"")) {
                std::fprintf(stderr, "no close request after %d ticks; status: %s\n", ticks, qPrintable(rig.controller->session()->statusMessage()));
                return 1;
            }
            request.push_back(double(timer.nsecsElapsed()) / 1e6);
            mostTicks = std::max(mostTicks, ticks);
        }
        std::sort(arrive.begin(), arrive.end());
        std::sort(request.begin(), request.end());
        std::printf("  %4d tabs: list stored after %.2f ms, request sent %.2f ms after the sweeping tick, at most %d ticks "
                    "(%s the next sweep)\n",
                    tabs, arrive[2], request[2], mostTicks, mostTicks <= 5 ? "within" : "AFTER");
    }
    return 0;
}
