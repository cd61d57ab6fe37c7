// cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTUDYMOAT_BUILD_TESTS=OFF && cmake --build build/bench --target studymoat_linux_platform_bench && build/bench/bin/studymoat_linux_platform_bench
//
// One tick's platform work (running applications, frontmost application, idle time) with 700 extra
// processes running, against a bare pass over /proc that only reads each pid's stat, and against one
// run of "ps -e -o pid=,comm=", all measured side by side in this run. A tick lists /proc only where
// the task counts do not account for what came and went since the last one, so ticks are measured
// both ways: as they come here (other programs on the machine may fork meanwhile), and after a task
// that the last tick saw has ended, which only a listing finds. The ticks see a clock that moves one
// second per tick, as the guard's timer does, so the periodic full passes are part of the median
// and of the mean. Then the memory after 10 and after 10,000 ticks while processes come and go.
#include "linux_idle_source.h"
#include "linux_running_applications.h"

#include "guard_config.h"
#include "sleepers.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace studymoat;
using Stopwatch = std::chrono::steady_clock;

namespace {

constexpr int defaultExtraProcesses = 700;
constexpr int rounds = 200;

// The baseline: open /proc and read every pid's stat, nothing else.
size_t barePass()
{
    size_t bytes = 0;
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    const int procfd = dirfd(proc);
    char path[300];
    char buffer[4096];
    while (const dirent *entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "%s/stat", entry->d_name);
        const int fd = openat(procfd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            bytes += size_t(got);
        close(fd);
    }
    closedir(proc);
    return bytes;
}

// A thread of the bench that the last tick saw ends and another starts: the next tick cannot tell
// from the task counts which task ended, so it lists /proc.
class ThreadTurnover
{
public:
    ~ThreadTurnover() { end(); }
    void turn()
    {
        end();
        m_stop = std::promise<void>();
        m_thread = std::thread([stopped = m_stop.get_future()] { stopped.wait(); });
    }

private:
    void end()
    {
        if (!m_thread.joinable())
            return;
        m_stop.set_value();
        m_thread.join();
    }
    std::promise<void> m_stop;
    std::thread m_thread;
};

double runPs()
{
    const auto start = Stopwatch::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execlp("ps", "ps", "-e", "-o", "pid=,comm=", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count();
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

int countProcesses()
{
    int count = 0;
    DIR *proc = opendir("/proc");
    while (const dirent *entry = readdir(proc))
        count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
    closedir(proc);
    return count;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One second passes between two ticks.
class TickClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMilliseconds() const override { return m_milliseconds; }
    qint64 bootMilliseconds() const override { return m_milliseconds; }
    QString bootId() const override { return QStringLiteral("bench"); }
    void advance() { m_milliseconds += 1000; }

private:
    qint64 m_milliseconds = 0;
};

double mean(const std::vector<double> &values)
{
    double sum = 0;
    for (const double value : values)
        sum += value;
    return sum / double(values.size());
}

template<typename F>
double timeMs(F &&work)
{
    const auto start = Stopwatch::now();
    work();
    return std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count();
}

} // namespace

int main(int argc, char *argv[])
{
    // [--processes N]: that many extra processes instead of 700.
    int extraProcesses = defaultExtraProcesses;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--processes") == 0)
            extraProcesses = std::max(1, std::atoi(argv[i + 1]));
    }
    bench::Sleepers sleepers(extraProcesses);
    std::vector<pid_t> &children = sleepers.children();

    QCoreApplication app(argc, argv);
    const auto clock = std::make_shared<SystemClock>();
    const auto x11 = std::make_shared<X11Session>(qgetenv("DISPLAY"), clock);
    const auto tickClock = std::make_shared<TickClock>();
    LinuxRunningApplications applications(x11, linuxdesktop::DesktopEntryIndex(), tickClock);
    QStringList watched;
    for (const QString &name : GuardConfig::defaults().blockedApps + GuardConfig::defaults().allowedStudyApps)
        watched.append(name.trimmed().toLower());
    applications.setWatchedNames(watched);
    LinuxIdleSource idle(QDBusConnection::sessionBus(), x11, clock);
    size_t sink = 0;
    const auto tick = [&] {
        tickClock->advance();
        sink += applications.frontmostApplication().has_value();
        sink += size_t(idle.idleSeconds());
        sink += size_t(applications.runningApplications().size());
    };

    // A desktop's processes are mostly old; young ones are read on every tick by design.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const int processes = countProcesses();
    const double firstTick = timeMs(tick);
    const size_t listed = applications.runningApplications().size();

    std::vector<double> bare, ticks, listingTicks, ps;
    const ProcessScanStatistics readsBefore = applications.statistics();
    for (int i = 0; i < rounds; ++i) {
        bare.push_back(timeMs([&] { sink += barePass(); }));
        ticks.push_back(timeMs(tick));
    }
    const ProcessScanStatistics readsAfter = applications.statistics();
    // A run of its own, so that every tenth of these ticks is a full pass too.
    ThreadTurnover turnover;
    turnover.turn();
    tick();
    for (int i = 0; i < rounds; ++i) {
        turnover.turn();
        listingTicks.push_back(timeMs(tick));
    }
    for (int i = 0; i < 20; ++i)
        ps.push_back(runPs());
    const double bareMs = median(bare);
    const double tickMs = median(ticks);
    const double bareMeanMs = mean(bare);
    const double tickMeanMs = mean(ticks);
    const double psMs = median(ps);
    const double listingTickMs = median(listingTicks);
    const double listingTickMeanMs = mean(listingTicks);

    // Memory: processes come and go while the ticks run, so the per-process cache is exercised.
    long after10 = 0;
    long after1000 = 0;
    for (int i = 1; i <= 10'000; ++i) {
        tick();
        if (i % 50 == 0) {
            for (int j = 0; j < 5; ++j) {
                const size_t victim = size_t(i / 50 * 5 + j) % children.size();
                bench::endChild(children[victim]);
                children[victim] = bench::spawnSleeper();
            }
        }
        if (i == 10)
            after10 = residentKiB();
        if (i == 1000)
            after1000 = residentKiB();
    }
    const long after10000 = residentKiB();

    std::printf("processes in /proc: %d (%d of them sleep children of this bench); listed as applications: %zu\n", processes,
                extraProcesses, listed);
    std::printf("X display: %s; idle source: %d (0 none, 1 Mutter, 2 ScreenSaver, 3 X11)\n",
                x11->isConnected() ? "connected" : "none", int(idle.lastSource()));
    std::printf("first tick (names every process):          %8.3f ms\n", firstTick);
    std::printf("bare pass (open /proc, read each stat):     %8.3f ms (median of %d)\n", bareMs, rounds);
    std::printf("platform tick (list + frontmost + idle):    %8.3f ms (median of %d)\n", tickMs, rounds);
    std::printf("tick after a seen thread ended (lists /proc): %6.3f ms (median of %d)\n", listingTickMs, rounds);
    const auto perTick = [&](quint64 ProcessScanStatistics::*field) { return double(readsAfter.*field - readsBefore.*field) / rounds; };
    std::printf("reads per tick: %.1f stat, %.1f PID/exe, %.2f getdents64; /proc listed whole %.0f times, from a pid %.0f times\n",
                perTick(&ProcessScanStatistics::statReads), perTick(&ProcessScanStatistics::programReads),
                perTick(&ProcessScanStatistics::directoryReads), perTick(&ProcessScanStatistics::wholeListings) * rounds,
                perTick(&ProcessScanStatistics::rangeListings) * rounds);
    std::printf("ps -e -o pid=,comm= (one run):              %8.3f ms (median of 20)\n", psMs);
    std::printf("mean bare pass / tick / tick after a thread ended (full pass each 10th): %8.3f / %8.3f / %8.3f ms\n",
                bareMeanMs, tickMeanMs, listingTickMeanMs);
    std::printf("ratio tick / bare pass, median:             %8.2f (goal: well below 1)\n", tickMs / bareMs);
    std::printf("ratio tick / bare pass, mean:               %8.2f\n", tickMeanMs / bareMeanMs);
    std::printf("ratio listing tick / bare pass, median:     %8.2f\n", listingTickMs / bareMs);
    std::printf("ratio listing tick / bare pass, mean:       %8.2f\n", listingTickMeanMs / bareMeanMs);
    std::printf("ratio tick / ps run:                        %8.2f\n", tickMs / psMs);
    std::printf("RSS after 10 ticks: %ld KiB; after 1,000: %ld KiB; after 10,000: %ld KiB; growth 10 → 10,000: %ld KiB\n",
                after10, after1000, after10000, after10000 - after10);
    return sink == 0 ? 1 : 0;
}
