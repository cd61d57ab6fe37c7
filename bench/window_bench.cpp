// cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTUDYMOAT_BUILD_TESTS=OFF -DSTUDYMOAT_BENCH_DRIVER=ON
// cmake --build build/bench --target studymoat_window_bench && build/bench/bin/studymoat_window_bench [--seconds 60] [--runs 9]
//     [--startup]   (only the first frames and PSS: a few minutes less)
//
// The real app's window against a bare Qt Quick window (one Window, Rectangle and Text, the same
// size), both on one private Xvfb with Mesa's software renderer, measured side by side in this run:
// frames per minute and CPU over the same span, shown and hidden; the first frame with warm caches
// and with a fresh XDG_CACHE_HOME; PSS 30 s after a start with warm caches, both running side by
// side (and the private pages of it, which no other process changes). The app runs as a guest with a bench
// configuration: nothing blocked (the bench must not end anyone's programs), idle allowed up to an
// hour, and with no window manager the front app reads "Unknown", which the configuration lists as a
// study app, so the session counts whether its window is shown or not. Last, the cards workspace
// with 20,000 cards against 20: the way to its first frame, PSS, and CPU while it is shown. The
// hidden window is measured once more with 700 extra sleeping processes, as on a busy desktop.
#include "guard_config.h"
#include "sleepers.h"
#include "study_card.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace studymoat;

namespace {

// The hidden window's scan is measured once more with this many extra processes.
constexpr int busyDesktopProcesses = 700;
// Memory readings of each window, a second apart.
constexpr int memoryReadings = 9;

qint64 monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Why a run cannot go on. It is thrown rather than exiting on the spot, so that the windows, the
// sleepers and the X server of the run are ended by their owners on the way out.
struct BenchFailure
{
    QString what;
};

[[noreturn]] void fail(const QString &what)
{
    throw BenchFailure{what};
}

// utime + stime of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Counted from field 3 (state): utime is field 14, stime 15.
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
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

class Bench;

// One started window program that speaks the probe's line protocol.
class Window
{
public:
    Window(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_started = monotonicNanoseconds();
        m_process.start();
        if (!m_process.waitForStarted(30000))
            fail(QStringLiteral("could not start ") + program);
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

    qint64 pid() const { return m_process.processId(); }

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
            if (left <= 0 || m_process.state() == QProcess::NotRunning)
                fail(QStringLiteral("no \"%1\" from %2").arg(QString::fromUtf8(prefix), m_process.program()));
            m_process.waitForReadyRead(int(std::min<qint64>(left, 1000)));
        }
    }
    QByteArray ask(const QByteArray &command, const QByteArray &answer)
    {
        m_process.write(command + '\n');
        return waitFor(answer);
    }

    double firstFrameMs()
    {
        const qint64 at = waitFor("first-frame ").toLongLong();
        return double(at - m_started) / 1e6;
    }
    quint64 frames() { return ask("frames", "frames ").toULongLong(); }

    struct Span
    {
        double cpuPercent = 0;
        double framesPerMinute = 0;
    };
    Span measure(int seconds)
    {
        const quint64 frames0 = frames();
        const double cpu0 = cpuSeconds(pid());
        const qint64 start = monotonicNanoseconds();
        QThread::sleep(seconds);
        const double elapsed = double(monotonicNanoseconds() - start) / 1e9;
        const double cpu1 = cpuSeconds(pid());
        const quint64 frames1 = frames();
        return {100.0 * (cpu1 - cpu0) / elapsed, double(frames1 - frames0) * 60.0 / elapsed};
    }

private:
    QProcess m_process;
    qint64 m_started = 0;
};

class Bench
{
public:
    Bench()
    {
        if (!m_root.isValid())
            fail(QStringLiteral("no temporary folder"));
        startDisplay();
        m_warmCache = m_root.filePath(QStringLiteral("cache-warm"));
        writeAppHome();
    }
    ~Bench()
    {
        if (m_display.state() != QProcess::NotRunning) {
            m_display.terminate();
            if (!m_display.waitForFinished(10000))
                m_display.kill();
            m_display.waitForFinished(5000);
        }
    }

    QProcessEnvironment environment(const QString &cache)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString run = m_root.filePath(QStringLiteral("run-%1").arg(++m_runs));
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(cache);
        environment.insert(QStringLiteral("DISPLAY"), m_displayName);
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
        return environment;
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
    // Xvfb picks a free display itself and writes its number once it accepts connections, so
    // benches started side by side never share one.
    void startDisplay()
    {
        m_display.setProgram(QStringLiteral("Xvfb"));
        m_display.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                // Without it the server starts afresh whenever its last window has
                                // ended, and a window connecting just then can wait for it for ever.
                                QStringLiteral("-noreset")});
        m_display.setProcessChannelMode(QProcess::SeparateChannels);
        m_display.setStandardErrorFile(QProcess::nullDevice());
        m_display.start();
        if (!m_display.waitForStarted(10000))
            fail(QStringLiteral("Xvfb does not start"));
        QByteArray number;
        while (!number.endsWith('\n') && m_display.waitForReadyRead(30000))
            number += m_display.readAllStandardOutput();
        if (number.trimmed().isEmpty() || m_display.state() != QProcess::Running)
            fail(QStringLiteral("Xvfb gave no display"));
        m_displayName = u':' + QString::fromLatin1(number.trimmed());
    }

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
    QProcess m_display;
    QString m_displayName;
    QString m_warmCache;
    int m_runs = 0;
};

struct FirstFrames
{
    double warm = 0;
    double cold = 0;
};

// One start that fills the warm cache (shader and pipeline caches, the QML disk cache), as any
// launch after the very first finds it.
void primeWarmCache(Bench &bench, const QString &program, const QStringList &arguments)
{
    Window window(program, arguments, bench.environment(bench.warmCache()));
    window.firstFrameMs();
    QThread::sleep(2);
}

struct Program
{
    QString path;
    QStringList arguments;
};

// The first frames of two programs, started by turns (each one's fresh start, then its warm one),
// so that both meet the same load on the machine: timed minutes apart, a shared machine moved the
// bare window alone by a third from run to run.
std::pair<FirstFrames, FirstFrames> firstFramesByTurns(Bench &bench, const Program &first, const Program &second, int runs)
{
    const std::array<const Program *, 2> programs{&first, &second};
    for (const Program *program : programs)
        primeWarmCache(bench, program->path, program->arguments);
    std::array<std::vector<double>, 2> warm, cold;
    for (int i = 0; i < runs; ++i) {
        for (size_t k = 0; k < programs.size(); ++k) {
            {
                Window window(programs[k]->path, programs[k]->arguments, bench.environment(bench.freshCache()));
                cold[k].push_back(window.firstFrameMs());
            }
            {
                Window window(programs[k]->path, programs[k]->arguments, bench.environment(bench.warmCache()));
                warm[k].push_back(window.firstFrameMs());
            }
        }
    }
    return {{median(warm[0]), median(cold[0])}, {median(warm[1]), median(cold[1])}};
}

void row(const char *what, double app, double bare, const char *unit)
{
    if (bare > 0)
        std::printf("%-44s %10.2f %10.2f %-8s %8.2f×\n", what, app, bare, unit, app / bare);
    else // below what the kernel's CPU counters resolve over the span
        std::printf("%-44s %10.2f %10.2f %-8s %9s\n", what, app, bare, unit, "—");
}

} // namespace

int runBench(const QStringList &arguments)
{
    int seconds = 60;
    // First frames vary by a tenth from one start to the next: the median of 9 holds still.
    int runs = 9;
    const bool startupOnly = arguments.contains(QStringLiteral("--startup"));
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == u"--seconds")
            seconds = std::max(5, arguments.at(i + 1).toInt());
        else if (arguments.at(i) == u"--runs")
            runs = std::max(1, arguments.at(i + 1).toInt());
    }
    const QString app = QStringLiteral(STUDYMOAT_APP);
    const QString bare = QStringLiteral(BARE_WINDOW);

    Bench bench;

    // The app first: its window size is the bare window's too.
    QByteArray size;
    QStringList bareStatic;
    Memory appMemory, bareMemory;
    Window::Span appReady, appCounting, appHidden, appHiddenBusy;
    qint64 countedBefore = 0;
    qint64 countedAfter = 0;
    // Memory and CPU are read from an ordinary launch, not from the very first one, which also
    // compiles every shader and fills the caches.
    primeWarmCache(bench, app, {});
    {
        Window window(app, {}, bench.environment(bench.warmCache()));
        window.firstFrameMs();
        if (!window.ask("state", "state ").contains("access=1"))
            fail(QStringLiteral("the app did not start as a guest"));
        size = window.ask("size", "size ");
        const QList<QByteArray> dimensions = size.split(' ');
        bareStatic = {QString::fromUtf8(dimensions.value(0)), QString::fromUtf8(dimensions.value(1))};
        {
            // The bare window runs beside it while both are read, 30 s and more after each start.
            primeWarmCache(bench, bare, bareStatic);
            Window bareWindow(bare, bareStatic, bench.environment(bench.warmCache()));
            bareWindow.firstFrameMs();
            QThread::sleep(30);
            std::tie(appMemory, bareMemory) = sideBySideMemory(window.pid(), bareWindow.pid(), memoryReadings);
        }
        if (!startupOnly) {
            appReady = window.measure(seconds);
            window.ask("start", "ok");
            QThread::sleep(2);
            countedBefore = window.ask("state", "state ").split('=').at(2).split(' ').first().toLongLong();
            appCounting = window.measure(seconds);
            window.ask("hide", "ok");
            appHidden = window.measure(seconds);
            {
                // A busy desktop: 700 more processes, seen once the scan's young window is over.
                bench::Sleepers sleepers(busyDesktopProcesses);
                QThread::sleep(12);
                appHiddenBusy = window.measure(seconds);
            }
            countedAfter = window.ask("state", "state ").split('=').at(2).split(' ').first().toLongLong();
        }
    }
    const QStringList bareTicking = bareStatic + QStringList{QStringLiteral("--ticking")};

    Window::Span bareShown, bareHidden, bareTickingShown;
    {
        Window window(bare, bareStatic, bench.environment(bench.warmCache()));
        window.firstFrameMs();
        if (!startupOnly) {
            QThread::sleep(30);
            bareShown = window.measure(seconds);
            window.ask("hide", "ok");
            bareHidden = window.measure(seconds);
        }
    }
    if (!startupOnly) {
        Window window(bare, bareTicking, bench.environment(bench.warmCache()));
        window.firstFrameMs();
        QThread::sleep(2);
        bareTickingShown = window.measure(seconds);
    }

    const std::pair<FirstFrames, FirstFrames> frames = firstFramesByTurns(bench, {app, {}}, {bare, bareStatic}, runs);
    const FirstFrames &appFrames = frames.first;
    const FirstFrames &bareFrames = frames.second;
    const auto heading = [] { std::printf("%-44s %10s %10s %-8s %9s\n", "", "Studymoat", "bare", "", "ratio"); };
    const auto startupRows = [&] {
        row("first frame, warm caches", appFrames.warm, bareFrames.warm, "ms");
        row("first frame, fresh XDG_CACHE_HOME", appFrames.cold, bareFrames.cold, "ms");
        row("PSS 30 s after start, side by side", appMemory.pss, bareMemory.pss, "MiB");
        row("  of it unshared (private pages)", appMemory.unshared, bareMemory.unshared, "MiB");
    };
    if (startupOnly) {
        std::printf("window %s px; first frames: median of %d\n", size.constData(), runs);
        heading();
        startupRows();
        return 0;
    }

    struct CardsRun
    {
        double firstFrame = 0;
        double open = 0;
        double pss = 0;
        Window::Span shown;
    };
    const auto cardsRun = [&](int count) {
        bench.writeCards(count);
        CardsRun result;
        // The first frame is the median of as many starts as the others'; the last start stays
        // for the rest.
        std::vector<double> firstFrames;
        for (int i = 1; i < runs; ++i)
            firstFrames.push_back(Window(app, {}, bench.environment(bench.warmCache())).firstFrameMs());
        Window window(app, {}, bench.environment(bench.warmCache()));
        firstFrames.push_back(window.firstFrameMs());
        result.firstFrame = median(firstFrames);
        QThread::sleep(3);
        if (window.ask("section cards", "") == "no-section")
            fail(QStringLiteral("the app has no workspace switch the bench knows"));
        for (int i = 0; i < 600 && (result.open = window.ask("since-mark", "since-mark ").toDouble()) < 0; ++i)
            QThread::msleep(100);
        QThread::sleep(27);
        result.pss = pssMiB(window.pid());
        result.shown = window.measure(std::max(10, seconds / 2));
        return result;
    };
    const CardsRun fewCards = cardsRun(20);
    const CardsRun manyCards = cardsRun(20'000);
    bench.writeCards(0);

    std::printf("window %s px; spans of %d s; first frames: median of %d; counted during the run: %lld s\n",
                size.constData(), seconds, runs, countedAfter - countedBefore);
    heading();
    row("frames per minute, counting, shown (vs 1 text)", appCounting.framesPerMinute, bareTickingShown.framesPerMinute, "/min");
    row("CPU, counting, shown (vs 1 text changing)", appCounting.cpuPercent, bareTickingShown.cpuPercent, "% core");
    row("frames per minute, Ready, shown (vs still)", appReady.framesPerMinute, bareShown.framesPerMinute, "/min");
    row("CPU, Ready, shown (vs still)", appReady.cpuPercent, bareShown.cpuPercent, "% core");
    row("CPU, Ready, shown (vs 1 text changing)", appReady.cpuPercent, bareTickingShown.cpuPercent, "% core");
    row("frames per minute, counting, hidden", appHidden.framesPerMinute, bareHidden.framesPerMinute, "/min");
    row("CPU, counting, hidden (vs hidden bare)", appHidden.cpuPercent, bareHidden.cpuPercent, "% core");
    row("CPU, counting, hidden (vs the 0.3 % goal)", appHidden.cpuPercent, 0.3, "% core");
    row("  the same with 700 more processes (vs 0.3 %)", appHiddenBusy.cpuPercent, 0.3, "% core");
    startupRows();
    std::printf("\n%-44s %10s %10s %-8s %9s\n", "cards workspace", "20,000", "20", "", "ratio");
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
        return runBench(QCoreApplication::arguments());
    } catch (const BenchFailure &failure) {
        std::fprintf(stderr, "window bench: %s\n", qPrintable(failure.what));
        return 1;
    }
}
