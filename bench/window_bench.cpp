// cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTUDYMOAT_BUILD_TESTS=OFF -DSTUDYMOAT_BENCH_DRIVER=ON
// cmake --build build/bench --target studymoat_window_bench
// taskset -c 2-14 build/bench/bin/studymoat_window_bench [--seconds 20] [--repeats 3] [--runs 3]
//     [--startup]   (only the first frames and the memory: a few minutes)
//
// The real app's window against the floor: a bare Qt Quick window of the same size, with the
// default background, whose only content is one small text that changes once a second. Both run
// at the same time, each on a private Xvfb with Mesa's software renderer, pinned to whatever cores
// the bench runs on, and every figure of the two is taken over the same span: CPU and frames per
// minute shown (Ready and counting) and hidden; hidden on a quiet and on a busy machine (a load that
// starts 20 short processes and 50 threads a second), with 0, 700 and 3,000 extra sleeping
// processes; the first frame of both started together, with warm caches and with a fresh
// XDG_CACHE_HOME; PSS and private pages 30 s after both started; the app's memory before and after
// a browser floods it with 100,000-tab lists for 20 s. Last, the cards workspace with 20,000 cards
// against 20. Each row is printed as soon as it is measured, so a run that fails late keeps what
// it measured before.
//
// The app runs as a guest with a bench configuration: nothing blocked (the bench must not end
// anyone's programs), idle allowed up to an hour, and with no window manager the front app reads
// "Unknown", which the configuration lists as a study app, so the session counts whether its
// window is shown or not.
#include "guard_config.h"
#include "sleepers.h"
#include "study_card.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace studymoat;

namespace {

// Memory readings of each window, a second apart.
constexpr int memoryReadings = 9;
// The busy machine: short processes and threads started each second.
constexpr int busyProcessesPerSecond = 20;
constexpr int busyThreadsPerSecond = 50;
// However the run goes, the load stops after this long.
constexpr int busyLoadLimitSeconds = 30 * 60;
// The tab flood: lists of this many tabs, for this long.
constexpr int floodTabs = 100'000;
constexpr int floodSeconds = 20;

qint64 monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Why a run cannot go on. It is thrown rather than exiting on the spot, so that the windows, the
// sleepers and the X servers of the run are ended by their owners on the way out.
struct BenchFailure
{
    QString what;
};

[[noreturn]] void fail(const QString &what)
{
    throw BenchFailure{what};
}

// Nanoseconds on a CPU of each thread of a process (schedstat's first field): the kernel's
// utime and stime count whole clock ticks, 10 ms, which over a span of 20 s is 0.05 % of a core.
QHash<qint64, qint64> threadCpu(qint64 pid)
{
    QHash<qint64, qint64> threads;
    const QString folder = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(folder + u'/' + tid + QStringLiteral("/schedstat"));
        if (file.open(QIODevice::ReadOnly))
            threads.insert(tid.toLongLong(), file.readAll().split(' ').value(0).toLongLong());
    }
    return threads;
}

// The CPU the threads of a process used between two readings; a thread that started in between
// counts from 0, one that ended in between is not counted (a program's threads mostly live as
// long as it does).
double cpuSecondsBetween(const QHash<qint64, qint64> &before, const QHash<qint64, qint64> &after)
{
    qint64 total = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        total += it.value() - before.value(it.key(), 0);
    return double(total) / 1e9;
}

// The sum of those fields of a process's memory summary ("Pss:", "Private_Dirty:"), in MiB.
double rollupMiB(qint64 pid, std::initializer_list<QByteArrayView> fields)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    double kiB = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        for (const QByteArrayView field : fields) {
            if (line.startsWith(field))
                kiB += line.mid(field.size()).trimmed().split(' ').first().toDouble();
        }
    }
    return kiB / 1024.0;
}

double pssMiB(qint64 pid)
{
    return rollupMiB(pid, {"Pss:"});
}

// Pages no other process maps: what the program itself costs, whoever else runs.
double privateMiB(qint64 pid)
{
    return rollupMiB(pid, {"Private_Clean:", "Private_Dirty:"});
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The memory of two programs that run side by side, each the median of that many readings a second
// apart. A page shared with other processes counts a share that depends on how many map it at that
// moment (the software renderer's libraries alone hold tens of MiB), so readings taken at different
// times, while other programs come and go, differ by more than the programs do. Read together, both
// see the same sharers; the median drops a reading taken while another process briefly came or went.
struct Memory
{
    double pss = 0;
    double unshared = 0;
};
std::pair<Memory, Memory> sideBySideMemory(qint64 first, qint64 second, int readings)
{
    std::vector<double> pss[2], unshared[2];
    for (int i = 0; i < readings; ++i) {
        if (i > 0)
            QThread::sleep(1);
        for (int which = 0; which < 2; ++which) {
            const qint64 pid = which == 0 ? first : second;
            pss[which].push_back(pssMiB(pid));
            unshared[which].push_back(privateMiB(pid));
        }
    }
    return {{median(pss[0]), median(unshared[0])}, {median(pss[1]), median(unshared[1])}};
}

// A private X server: Xvfb picks a free display itself and writes its number once it accepts
// connections, so benches started side by side never share one. Each window gets its own, so
// neither covers or waits for the other.
class Display
{
public:
    Display()
    {
        m_process.setProgram(QStringLiteral("Xvfb"));
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                // Without it the server starts afresh whenever its last window has
                                // ended, and a window connecting just then can wait for it for ever.
                                QStringLiteral("-noreset")});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        if (!m_process.waitForStarted(10000))
            fail(QStringLiteral("Xvfb does not start"));
        QByteArray number;
        while (!number.endsWith('\n') && m_process.waitForReadyRead(30000))
            number += m_process.readAllStandardOutput();
        if (number.trimmed().isEmpty() || m_process.state() != QProcess::Running)
            fail(QStringLiteral("Xvfb gave no display"));
        m_name = u':' + QString::fromLatin1(number.trimmed());
    }
    ~Display()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    const QString &name() const { return m_name; }

private:
    QProcess m_process;
    QString m_name;
};

// How a window program is started: its file, arguments and environment.
struct Launch
{
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
    QString runtimeFolder; // its XDG_RUNTIME_DIR
};

// One started window program that speaks the probe's line protocol.
class Window
{
public:
    explicit Window(const Launch &launch)
        : m_runtimeFolder(launch.runtimeFolder)
    {
        m_process.setProgram(launch.program);
        m_process.setArguments(launch.arguments);
        m_process.setProcessEnvironment(launch.environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_started = monotonicNanoseconds();
        m_process.start();
        if (!m_process.waitForStarted(30000))
            fail(QStringLiteral("could not start ") + launch.program);
    }
    ~Window()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    qint64 pid() const { return m_process.processId(); }
    const QString &runtimeFolder() const { return m_runtimeFolder; }

    // The next line that starts with prefix; other lines are dropped.
    QByteArray waitFor(const QByteArray &prefix, int timeoutMs = 120000)
    {
        const qint64 deadline = monotonicNanoseconds() + qint64(timeoutMs) * 1'000'000;
        for (;;) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith(prefix))
                    return line.mid(prefix.size()).trimmed();
                if (line == "no-window")
                    fail(QStringLiteral("the program made no Qt Quick window"));
            }
            const qint64 left = (deadline - monotonicNanoseconds()) / 1'000'000;
            if (left <= 0 || m_process.state() == QProcess::NotRunning) {
                const QString how = m_process.state() != QProcess::NotRunning ? QStringLiteral("still running")
                    : m_process.exitStatus() == QProcess::CrashExit           ? QStringLiteral("crashed")
                                                                              : QStringLiteral("ended with %1").arg(m_process.exitCode());
                fail(QStringLiteral("no \"%1\" from %2 (%3)").arg(QString::fromUtf8(prefix), m_process.program(), how));
            }
            m_process.waitForReadyRead(int(std::min<qint64>(left, 1000)));
        }
    }
    QByteArray ask(const QByteArray &command, const QByteArray &answer)
    {
        m_process.write(command + '\n');
        return waitFor(answer);
    }

    // From the start of the process to its first frame on the screen. Asked once.
    double firstFrameMs()
    {
        if (!m_firstFrame)
            m_firstFrame = double(waitFor("first-frame ").toLongLong() - m_started) / 1e6;
        return *m_firstFrame;
    }
    quint64 frames() { return ask("frames", "frames ").toULongLong(); }
    qint64 studiedToday() { return ask("state", "state ").split('=').value(2).split(' ').first().toLongLong(); }

private:
    QProcess m_process;
    QString m_runtimeFolder;
    qint64 m_started = 0;
    std::optional<double> m_firstFrame;
};

// CPU and frames of two windows over the same span; the median of several spans.
struct Span
{
    double cpuPercent = 0;
    double framesPerMinute = 0;
};
std::pair<Span, Span> measureTogether(Window &app, Window &floor, int seconds, int repeats)
{
    std::vector<double> cpu[2], frames[2];
    Window *const windows[2] = {&app, &floor};
    for (int r = 0; r < repeats; ++r) {
        quint64 frames0[2];
        QHash<qint64, qint64> cpu0[2];
        for (int w = 0; w < 2; ++w) {
            frames0[w] = windows[w]->frames();
            cpu0[w] = threadCpu(windows[w]->pid());
        }
        const qint64 start = monotonicNanoseconds();
        QThread::sleep(seconds);
        const double elapsed = double(monotonicNanoseconds() - start) / 1e9;
        for (int w = 0; w < 2; ++w) {
            cpu[w].push_back(100.0 * cpuSecondsBetween(cpu0[w], threadCpu(windows[w]->pid())) / elapsed);
            frames[w].push_back(double(windows[w]->frames() - frames0[w]) * 60.0 / elapsed);
        }
    }
    return {{median(cpu[0]), median(frames[0])}, {median(cpu[1]), median(frames[1])}};
}

// A busy machine: a thread of the bench that starts 20 short processes (/bin/true) and 50 short
// threads a second, spread over the second, while it is on. It ends with the bench, and after
// busyLoadLimitSeconds whatever happens.
class BusyLoad
{
public:
    BusyLoad()
        : m_thread([this] { run(); })
    {
    }
    ~BusyLoad()
    {
        m_quit = true;
        m_thread.join();
    }
    BusyLoad(const BusyLoad &) = delete;
    BusyLoad &operator=(const BusyLoad &) = delete;

    void setOn(bool on) { m_on = on; }
    quint64 processesStarted() const { return m_processes; }

private:
    void run()
    {
        using namespace std::chrono;
        const auto limit = steady_clock::now() + seconds(busyLoadLimitSeconds);
        constexpr int perSecond = busyProcessesPerSecond + busyThreadsPerSecond;
        const auto step = microseconds(1'000'000 / perSecond);
        auto next = steady_clock::now();
        int slot = 0;
        while (!m_quit && steady_clock::now() < limit) {
            next += step;
            std::this_thread::sleep_until(next);
            if (!m_on)
                continue;
            // Of every 7 slots, 2 start a process and 5 a thread: 20 and 50 a second.
            if (slot % 7 < 2) {
                char program[] = "/bin/true";
                char *arguments[] = {program, nullptr};
                pid_t pid = 0;
                if (::posix_spawn(&pid, program, nullptr, nullptr, arguments, environ) == 0) {
                    ::waitpid(pid, nullptr, 0);
                    ++m_processes;
                }
            } else {
                // A short worker, as a busy program starts them: alive for 20 ms.
                std::thread([] { std::this_thread::sleep_for(milliseconds(20)); }).detach();
            }
            slot = (slot + 1) % 7;
        }
    }

    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_on{false};
    std::atomic<quint64> m_processes{0};
    std::thread m_thread;
};

class Bench
{
public:
    Bench()
    {
        if (!m_root.isValid())
            fail(QStringLiteral("no temporary folder"));
        m_warmCache = m_root.filePath(QStringLiteral("cache-warm"));
        writeAppHome();
    }

    Launch launch(const QString &program, const QStringList &arguments, const Display &display, const QString &cache)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString run = m_root.filePath(QStringLiteral("run-%1").arg(++m_runs));
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(cache);
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("home/.config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("home/.local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        // No session bus: nothing the app could reach there belongs to this bench.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + run + QStringLiteral("/no-bus"));
        environment.insert(QStringLiteral("STUDYMOAT_BENCH_DRIVER"), QStringLiteral("1"));
        return {program, arguments, environment, run};
    }
    // A card bank of that many cards; none at all for 0.
    void writeCards(int count)
    {
        const QString path = m_root.filePath(QStringLiteral("home/.local/share/Studymoat/study-cards.json"));
        if (count == 0) {
            QFile::remove(path);
            return;
        }
        QList<StudyCard> cards;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < count; ++i) {
            cards.append(*StudyCard::create(QStringLiteral("Topic %1").arg(i % 7),
                                            QStringLiteral("What is %1 × 3?").arg(i), QString::number(i * 3), now));
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write the cards"));
        file.write(encodeStudyCards(cards));
    }

    QString freshCache() { return m_root.filePath(QStringLiteral("cache-cold-%1").arg(m_runs + 1)); }
    const QString &warmCache() const { return m_warmCache; }

private:
    void writeAppHome()
    {
        const QString config = m_root.filePath(QStringLiteral("home/.config/Studymoat"));
        const QString data = m_root.filePath(QStringLiteral("home/.local/share/Studymoat"));
        QDir().mkpath(config);
        QDir().mkpath(data);
        QFile preferences(config + QStringLiteral("/Studymoat.conf"));
        if (!preferences.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write the preferences"));
        preferences.write("[General]\naccessMode=guest\nlanguage=en\n");
        preferences.close();

        GuardConfig settings = GuardConfig::defaults();
        settings.blockedApps.clear();
        settings.blockedDomains.clear();
        settings.allowedStudyDomains.clear();
        settings.allowedStudyApps = {QStringLiteral("Unknown"), QStringLiteral("studymoat")};
        settings.maxIdleSeconds = 3600;
        QFile file(data + QStringLiteral("/config.json"));
        if (!file.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write the settings"));
        file.write(settings.encode());
    }

    QTemporaryDir m_root;
    QString m_warmCache;
    int m_runs = 0;
};

// The table: a row is printed and flushed the moment it is measured.
void heading(const char *what, const char *first, const char *second)
{
    std::printf("\n%-46s %10s %10s %-7s %9s  %s\n", what, first, second, "", "ratio", "goal");
    std::fflush(stdout);
}

void row(const char *what, double app, double floor, const char *unit, const char *goal = "")
{
    if (floor > 0)
        std::printf("%-46s %10.3f %10.3f %-7s %8.2f×  %s\n", what, app, floor, unit, app / floor, goal);
    else
        std::printf("%-46s %10.3f %10.3f %-7s %9s  %s\n", what, app, floor, unit, "—", goal);
    std::fflush(stdout);
}

void note(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// A browser's tab list of that many tabs in 10 windows, as the host passes it on; round makes
// every list's addresses its own, as a browser's tabs change between two lists.
QByteArray tabList(int tabs, int round)
{
    QByteArray text;
    text.reserve(qsizetype(tabs) * 96 + 256);
    text += R"({"event":"tabs","tabs":{"focusedWindow":1,"privateWindows":false,"windows":[)";
    const int windows = 10;
    for (int w = 0; w < windows; ++w) {
        if (w > 0)
            text += ',';
        text += R"({"id":)" + QByteArray::number(w + 1) + R"(,"focused":)" + (w == 0 ? "true" : "false") + R"(,"incognito":false,"tabs":[)";
        const int count = tabs / windows + (w < tabs % windows ? 1 : 0);
        for (int t = 0; t < count; ++t) {
            if (t > 0)
                text += ',';
            const int id = w * (tabs / windows + 1) + t + 1;
            text += R"({"id":)" + QByteArray::number(id) + R"(,"index":)" + QByteArray::number(t) + R"(,"active":)"
                + (t == 0 ? "true" : "false") + R"(,"url":"https://pages.example.org/)" + QByteArray::number(round) + "/article-"
                + QByteArray::number(id) + R"(?ref=tab"})";
        }
        text += "]}";
    }
    text += "]}}\n";
    return text;
}

// Plays a browser's host on the app's bridge socket: says which browser it serves, then sends tab
// lists, each once the last has been taken.
class FloodingHost
{
public:
    explicit FloodingHost(const QString &runtimeFolder)
    {
        m_socket.connectToServer(runtimeFolder + QStringLiteral("/studymoat/browsers.sock"));
        if (!m_socket.waitForConnected(10000))
            fail(QStringLiteral("the app's browser bridge does not answer: ") + m_socket.errorString());
        send(R"({"event":"host","browserPid":)" + QByteArray::number(QCoreApplication::applicationPid())
             + R"(,"args":["chrome-extension://studymoat/"]})" + '\n');
    }
    void send(const QByteArray &line)
    {
        m_socket.write(line);
        while (m_socket.bytesToWrite() > 0) {
            if (!m_socket.waitForBytesWritten(30000))
                fail(QStringLiteral("the app stopped reading tab lists"));
        }
    }

private:
    QLocalSocket m_socket;
};

struct Options
{
    int seconds = 20;
    int repeats = 3;
    int runs = 3;
    bool startupOnly = false;
};

Options parse(const QStringList &arguments)
{
    Options options;
    options.startupOnly = arguments.contains(QStringLiteral("--startup"));
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == u"--seconds")
            options.seconds = std::max(5, arguments.at(i + 1).toInt());
        else if (arguments.at(i) == u"--repeats")
            options.repeats = std::max(1, arguments.at(i + 1).toInt());
        else if (arguments.at(i) == u"--runs")
            options.runs = std::max(1, arguments.at(i + 1).toInt());
    }
    return options;
}

} // namespace

int runBench(const Options &options)
{
    const QString app = QStringLiteral(STUDYMOAT_APP);
    const QString bare = QStringLiteral(BARE_WINDOW);
    const int seconds = options.seconds;
    const int repeats = options.repeats;

    Bench bench;
    Display appDisplay;
    Display floorDisplay;
    const auto appLaunch = [&](const QString &cache) { return bench.launch(app, {}, appDisplay, cache); };
    QStringList floorSize;
    const auto floorLaunch = [&](const QString &cache) { return bench.launch(bare, floorSize, floorDisplay, cache); };

    // One start of each fills the warm cache (shader and pipeline caches, the QML disk cache), as
    // any launch after the very first finds it. The app's window size is the floor's too.
    QByteArray size;
    {
        Window window(appLaunch(bench.warmCache()));
        window.firstFrameMs();
        if (!window.ask("state", "state ").contains("access=1"))
            fail(QStringLiteral("the app did not start as a guest"));
        size = window.ask("size", "size ");
        const QList<QByteArray> dimensions = size.split(' ');
        floorSize = {QString::fromUtf8(dimensions.value(0)), QString::fromUtf8(dimensions.value(1))};
        QThread::sleep(2);
    }
    {
        Window window(floorLaunch(bench.warmCache()));
        window.firstFrameMs();
        QThread::sleep(2);
    }
    note(QStringLiteral("window %1 px; spans of %2 s, median of %3; first frames: median of %4 starts side by side; cores %5")
             .arg(QString::fromLatin1(size))
             .arg(seconds)
             .arg(repeats)
             .arg(options.runs)
             .arg(QString::number(QThread::idealThreadCount())));
    heading("", "Studymoat", "floor");

    // First frames: both programs started at the same moment, fresh and warm by turns.
    {
        std::vector<double> warm[2], cold[2];
        for (int i = 0; i < options.runs; ++i) {
            for (const bool fresh : {true, false}) {
                Window appWindow(appLaunch(fresh ? bench.freshCache() : bench.warmCache()));
                Window floorWindow(floorLaunch(fresh ? bench.freshCache() : bench.warmCache()));
                (fresh ? cold : warm)[0].push_back(appWindow.firstFrameMs());
                (fresh ? cold : warm)[1].push_back(floorWindow.firstFrameMs());
            }
        }
        row("first frame, warm caches", median(warm[0]), median(warm[1]), "ms", "≤ 1.3×");
        row("first frame, fresh XDG_CACHE_HOME", median(cold[0]), median(cold[1]), "ms", "≤ 1.6×");
    }

    qint64 countedBefore = 0;
    qint64 countedAfter = 0;
    {
        Window appWindow(appLaunch(bench.warmCache()));
        Window floorWindow(floorLaunch(bench.warmCache()));
        appWindow.firstFrameMs();
        floorWindow.firstFrameMs();
        QThread::sleep(30);
        const auto [appMemory, floorMemory] = sideBySideMemory(appWindow.pid(), floorWindow.pid(), memoryReadings);
        row("PSS 30 s after start", appMemory.pss, floorMemory.pss, "MiB", "≤ 1.4×");
        row("  of it private pages", appMemory.unshared, floorMemory.unshared, "MiB", "≤ 1.6×");
        if (options.startupOnly)
            return 0;

        const auto [appReady, floorReady] = measureTogether(appWindow, floorWindow, seconds, repeats);
        row("CPU, Ready, shown", appReady.cpuPercent, floorReady.cpuPercent, "% core", "≤ 1×");
        row("frames per minute, Ready, shown", appReady.framesPerMinute, floorReady.framesPerMinute, "/min");

        appWindow.ask("start", "ok");
        QThread::sleep(2);
        countedBefore = appWindow.studiedToday();
        const auto [appCounting, floorCounting] = measureTogether(appWindow, floorWindow, seconds, repeats);
        row("CPU, counting, shown", appCounting.cpuPercent, floorCounting.cpuPercent, "% core", "≤ 1.5×");
        row("frames per minute, counting, shown", appCounting.framesPerMinute, floorCounting.framesPerMinute, "/min");

        appWindow.ask("hide", "ok");
        floorWindow.ask("hide", "ok");
        QThread::sleep(2);
        BusyLoad load;
        const auto hiddenRows = [&](const char *quietRow, const char *busyRow, const char *busyGoal) {
            load.setOn(false);
            QThread::sleep(2);
            const auto [appQuiet, floorQuiet] = measureTogether(appWindow, floorWindow, seconds, repeats);
            row(quietRow, appQuiet.cpuPercent, floorQuiet.cpuPercent, "% core");
            load.setOn(true);
            QThread::sleep(5);
            const quint64 started = load.processesStarted();
            const auto [appBusy, floorBusy] = measureTogether(appWindow, floorWindow, seconds, repeats);
            load.setOn(false);
            row(busyRow, appBusy.cpuPercent, floorBusy.cpuPercent, "% core", busyGoal);
            if (load.processesStarted() - started < quint64(busyProcessesPerSecond * seconds * repeats / 2))
                note(QStringLiteral("  (the load started only %1 processes)").arg(load.processesStarted() - started));
        };
        hiddenRows("CPU, counting, hidden, quiet", "CPU, counting, hidden, busy", "");
        {
            // Extra sleeping processes, seen once they are older than the scan's young window.
            bench::Sleepers sleepers(700);
            QThread::sleep(12);
            hiddenRows("  the same, quiet, +700 processes", "  the same, busy, +700 processes", "≤ 0.1 % core");
            bench::Sleepers more(2300);
            QThread::sleep(12);
            hiddenRows("  the same, quiet, +3,000 processes", "  the same, busy, +3,000 processes", "≤ 0.3 % core");
        }
        countedAfter = appWindow.studiedToday();
        if (countedAfter <= countedBefore)
            note(QStringLiteral("the app did not count the session while it ran"));

        // A browser floods the app with 100,000-tab lists for 20 s, then lists 3 tabs.
        QThread::sleep(3);
        const Memory before = sideBySideMemory(appWindow.pid(), floorWindow.pid(), 5).first;
        {
            FloodingHost host(appWindow.runtimeFolder());
            const qint64 until = monotonicNanoseconds() + qint64(floodSeconds) * 1'000'000'000;
            int lists = 0;
            while (monotonicNanoseconds() < until && lists < 1000)
                host.send(tabList(floodTabs, ++lists));
            const Memory during = sideBySideMemory(appWindow.pid(), floorWindow.pid(), 1).first;
            host.send(tabList(3, ++lists));
            QThread::sleep(10);
            const Memory after = sideBySideMemory(appWindow.pid(), floorWindow.pid(), 5).first;
            note(QStringLiteral("tab flood: %1 lists of %2 tabs in %3 s; PSS at its end %4 MiB")
                     .arg(lists - 1)
                     .arg(floodTabs)
                     .arg(floodSeconds)
                     .arg(during.pss, 0, 'f', 1));
            heading("tab flood (the app)", "after", "before");
            row("PSS 10 s after the flood", after.pss, before.pss, "MiB", "≤ 1.1×");
            row("  of it private pages", after.unshared, before.unshared, "MiB", "≤ 1.1×");
        }
    }
    note(QStringLiteral("counted during the run: %1 s").arg(countedAfter - countedBefore));

    struct CardsRun
    {
        double firstFrame = 0;
        double open = 0;
        double pss = 0;
        Span shown;
    };
    const auto cardsRun = [&](int count) {
        bench.writeCards(count);
        CardsRun result;
        // The first frame is the median of as many starts as the others'; the last start stays
        // for the rest.
        std::vector<double> firstFrames;
        for (int i = 1; i < options.runs; ++i)
            firstFrames.push_back(Window(appLaunch(bench.warmCache())).firstFrameMs());
        Window window(appLaunch(bench.warmCache()));
        firstFrames.push_back(window.firstFrameMs());
        result.firstFrame = median(firstFrames);
        QThread::sleep(3);
        if (window.ask("section cards", "") == "no-section")
            fail(QStringLiteral("the app has no workspace switch the bench knows"));
        for (int i = 0; i < 600 && (result.open = window.ask("since-mark", "since-mark ").toDouble()) < 0; ++i)
            QThread::msleep(100);
        QThread::sleep(27);
        result.pss = pssMiB(window.pid());
        // The app against itself: the same window twice over one span would not tell more.
        const quint64 frames0 = window.frames();
        const QHash<qint64, qint64> cpu0 = threadCpu(window.pid());
        const qint64 start = monotonicNanoseconds();
        QThread::sleep(seconds);
        const double elapsed = double(monotonicNanoseconds() - start) / 1e9;
        result.shown.cpuPercent = 100.0 * cpuSecondsBetween(cpu0, threadCpu(window.pid())) / elapsed;
        result.shown.framesPerMinute = double(window.frames() - frames0) * 60.0 / elapsed;
        return result;
    };
    const CardsRun fewCards = cardsRun(20);
    const CardsRun manyCards = cardsRun(20'000);
    bench.writeCards(0);
    heading("cards workspace (the app)", "20,000", "20");
    row("first frame of the app, warm", manyCards.firstFrame, fewCards.firstFrame, "ms");
    row("switch to the cards workspace → its frame", manyCards.open, fewCards.open, "ms");
    row("PSS 30 s after start", manyCards.pss, fewCards.pss, "MiB");
    row("CPU, cards workspace shown, Ready", manyCards.shown.cpuPercent, fewCards.shown.cpuPercent, "% core");
    row("frames per minute, cards workspace shown", manyCards.shown.framesPerMinute, fewCards.shown.framesPerMinute, "/min");
    return countedAfter > countedBefore ? 0 : 1;
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    try {
        return runBench(parse(QCoreApplication::arguments()));
    } catch (const BenchFailure &failure) {
        std::fprintf(stderr, "window bench: %s\n", qPrintable(failure.what));
        return 1;
    }
}
