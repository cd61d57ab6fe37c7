// Running applications from /proc against real child processes: listing, naming after the fixture
// desktop entries, and ending them only while they are still the process that was listed.
#include "linux_running_applications.h"
#include "proc_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <future>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace studymoat;
using linuxproc::SignalOutcome;

namespace {

// A started child that says "ready PID" (and "child PID" when it started one of its own).
struct Child
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    qint32 pid = 0;
    qint32 grandchild = 0;

    bool start(const QString &program, const QStringList &arguments, bool announces = true)
    {
        process->setProgram(program);
        process->setArguments(arguments);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start();
        if (!process->waitForStarted(5000))
            return false;
        pid = qint32(process->processId());
        if (!announces)
            return true;
        // A grandchild that is a test child too says "ready" on the same output, maybe first: only
        // this child's own line (or a bare "ready") ends the wait.
        QByteArray output;
        for (;;) {
            bool ready = false;
            const QList<QByteArray> lines = output.split('\n');
            for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
                const QByteArray &line = lines[i];
                if (line.startsWith("child "))
                    grandchild = line.mid(6).toInt();
                else if (line == "ready" || line == "ready " + QByteArray::number(pid))
                    ready = true;
            }
            if (ready)
                return true;
            if (!process->waitForReadyRead(5000))
                return false;
            output += process->readAllStandardOutput();
        }
    }
    ~Child()
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

std::optional<RunningApplication> listed(const QList<RunningApplication> &applications, qint32 pid)
{
    for (const RunningApplication &application : applications) {
        if (application.processIdentifier == pid)
            return application;
    }
    return std::nullopt;
}

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

QByteArray statLine(const QByteArray &comm, char state, int ppid, quint64 flags, quint64 start, int exitSignal = 17)
{
    return "4321 (" + comm + ") " + QByteArray(1, state) + ' ' + QByteArray::number(ppid)
        + " 4321 4321 0 -1 " + QByteArray::number(flags) + " 120 0 0 0 3 1 0 0 20 0 1 0 " + QByteArray::number(start)
        + " 9457664 209 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 " + QByteArray::number(exitSignal) + " 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

// A process whose effective user is someone else; only root can make one.
bool startAsOtherUser(Child &child)
{
    if (::geteuid() != 0)
        return false;
    return child.start(QStringLiteral("/usr/bin/setpriv"),
                       {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                        QStringLiteral(LINUX_TEST_CHILD)});
}

// Time as the scans see it; only the tests move it.
class SteppedClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(m_milliseconds, Qt::UTC); }
    qint64 monotonicMilliseconds() const override { return m_milliseconds; }
    qint64 bootMilliseconds() const override { return m_milliseconds; }
    QString bootId() const override { return QStringLiteral("test"); }
    void advance(qint64 milliseconds) { m_milliseconds += milliseconds; }

private:
    qint64 m_milliseconds = 1'000'000;
};

// The clock moved on to the tenth of the full pass (of 10 s) whose digit is `digit`: the tenth
// whose pids are read at the next scan after a step of a second.
void alignTenth(SteppedClock &clock, qint32 digit)
{
    const qint64 current = (clock.monotonicMilliseconds() / 1000) % 10;
    clock.advance(((digit - current) % 10 + 10) % 10 * 1000);
}

void waitForProgram(qint32 pid, const QString &program)
{
    const QString expected = canonical(program);
    const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
    for (int i = 0; i < 1000 && QFileInfo(exe).canonicalFilePath() != expected; ++i)
        QTest::qWait(10);
}

} // namespace

class TestLinuxProcesses : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    std::unique_ptr<LinuxRunningApplications> m_apps;

    QString path(const QString &relative) const { return m_root.filePath(relative); }

    // Task counts in the shape of /proc/loadavg, rewritten in place as the kernel's file changes.
    QByteArray writeCounts(const QByteArray &text)
    {
        QFile file(path(QStringLiteral("loadavg")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            qFatal("cannot write the task counts");
        return QFile::encodeName(file.fileName());
    }

    void install(const QString &relative)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path(relative)).absolutePath()));
        QVERIFY(QFile::copy(QStringLiteral(LINUX_TEST_CHILD), path(relative)));
    }

    // Waits until the process runs the given program (a fork has exec'd), then lists it.
    std::optional<RunningApplication> listWhenRunning(qint32 pid, const QString &program)
    {
        waitForProgram(pid, program);
        return listed(m_apps->runningApplications(), pid);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // An application installed in its own folder, launched through a link on PATH.
        install(QStringLiteral("opt/fixture-app/studymoat-fixture-app"));
        install(QStringLiteral("opt/fixture-app/crash-reporter"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("bin"))));
        QVERIFY(QFile::link(path(QStringLiteral("opt/fixture-app/studymoat-fixture-app")), path(QStringLiteral("bin/studymoat-fixture-app"))));
        install(QStringLiteral("bin/studymoat quoted app"));
        install(QStringLiteral("bin/studymoat-env-app"));
        install(QStringLiteral("bin/studymoat-hinted"));
        install(QStringLiteral("bin/studymoat-nameless"));
        // A browser the way distributions ship one: a script on PATH that runs the real program from
        // its own folder, where its helpers live too.
        install(QStringLiteral("lib/wrapped-browser/studymoat-wrapped-browser"));
        install(QStringLiteral("lib/wrapped-browser/crash-handler"));
        QFile script(path(QStringLiteral("bin/studymoat-wrapped-browser")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec '" + QFile::encodeName(path(QStringLiteral("lib/wrapped-browser/studymoat-wrapped-browser"))) + "' \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // An office suite: every entry runs the same program from its own folder; the window's class
        // tells which part of it is open.
        install(QStringLiteral("lib/office/studymoat-office"));
        QVERIFY(QFile::link(path(QStringLiteral("lib/office/studymoat-office")), path(QStringLiteral("bin/studymoat-office"))));
        // A script run by GNOME's JavaScript interpreter, which calls itself gjs-console.
        install(QStringLiteral("bin/gjs-console"));
        install(QStringLiteral("bin/studymoat-reader"));
        // A GUI helper that its launcher starts from a shared folder, known to no entry.
        install(QStringLiteral("libexec/studymoat-octave-gui"));
        // A name with ") (" in it, the way /proc/PID/stat shows it.
        QVERIFY(QFile::link(QStandardPaths::findExecutable(QStringLiteral("sleep")), path(QStringLiteral("bin/a) (b"))));

        qputenv("PATH", QFile::encodeName(path(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
        // Every scan reads every process here: what the cache keeps is tested on its own below.
        m_apps = std::make_unique<LinuxRunningApplications>(std::shared_ptr<X11Session>(), linuxdesktop::DesktopEntryIndex(), nullptr,
                                                            LinuxRunningApplications::Cadence{5000, 0});
    }

    void parsesStatLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("comm");
        QTest::addColumn<char>("state");
        QTest::addColumn<int>("ppid");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<quint64>("startTime");
        QTest::addColumn<int>("exitSignal"); // -99: the line ends before it
        QTest::newRow("plain") << statLine("sleep", 'S', 1, 4194304, 98765) << QByteArray("sleep") << 'S' << 1 << quint64(4194304) << quint64(98765) << 17;
        QTest::newRow("name with ) (") << statLine("a) (b", 'R', 77, 0, 5550001) << QByteArray("a) (b") << 'R' << 77 << quint64(0) << quint64(5550001) << 17;
        QTest::newRow("name ending in )") << statLine("x) 1 2 3)", 'S', 9, 0, 42) << QByteArray("x) 1 2 3)") << 'S' << 9 << quint64(0) << quint64(42) << 17;
        QTest::newRow("name with blanks") << statLine("Web Content\n", 'Z', 300, 0, 7) << QByteArray("Web Content\n") << 'Z' << 300 << quint64(0) << quint64(7) << 17;
        QTest::newRow("kernel thread") << statLine("kthreadd", 'S', 0, 2129984, 19) << QByteArray("kthreadd") << 'S' << 0 << quint64(2129984) << quint64(19) << 17;
        QTest::newRow("a thread, not its group's leader") << statLine("worker", 'S', 1, 0, 500, -1) << QByteArray("worker") << 'S' << 1 << quint64(0) << quint64(500) << -1;
        QTest::newRow("ends after the start time") << QByteArray("4321 (sh) S 1 4321 4321 0 -1 0 120 0 0 0 3 1 0 0 20 0 1 0 77 9457664\n")
                                                   << QByteArray("sh") << 'S' << 1 << quint64(0) << quint64(77) << -99;
    }
    void parsesStatLines()
    {
        QFETCH(QByteArray, line);
        const std::optional<linuxproc::StatFields> fields = linuxproc::parseStat(std::string_view(line.constData(), size_t(line.size())));
        QVERIFY(fields);
        QFETCH(QByteArray, comm);
        QCOMPARE(QByteArray(fields->comm.data(), qsizetype(fields->comm.size())), comm);
        QTEST(fields->state, "state");
        QTEST(int(fields->ppid), "ppid");
        QTEST(fields->flags, "flags");
        QTEST(fields->startTime, "startTime");
        QTEST(fields->exitSignal.value_or(-99), "exitSignal");
    }

    void rejectsBrokenStatLines()
    {
        for (const char *line : {"", "12 sleep S 1", "12 (sleep S 1 2 3", "12 (sleep) S 1 2 3 4 5 6"}) {
            QVERIFY2(!linuxproc::parseStat(line), line);
        }
    }

    void listsAChildWithItsNamePathAndPid()
    {
        Child sleeper;
        QVERIFY(sleeper.start(QStringLiteral("sleep"), {QStringLiteral("300")}, false));
        const QList<RunningApplication> applications = m_apps->runningApplications();
        const std::optional<RunningApplication> application = listed(applications, sleeper.pid);
        QVERIFY(application);
        QCOMPARE(application->localizedName, std::optional<QString>(QStringLiteral("sleep")));
        QCOMPARE(application->bundlePath, std::optional<QString>(canonical(QStandardPaths::findExecutable(QStringLiteral("sleep")))));
        QCOMPARE(application->bundleIdentifier, std::nullopt);
        QCOMPARE(application->startTime, linuxproc::startTimeOf(sleeper.pid).value_or(0));
        QVERIFY(application->startTime > 0);
        // In /proc order.
        for (qsizetype i = 1; i < applications.size(); ++i)
            QVERIFY(applications.at(i - 1).processIdentifier < applications.at(i).processIdentifier);
        // A second scan answers the same from what it already knows.
        QCOMPARE(listed(m_apps->runningApplications(), sleeper.pid), application);
    }

    void neverListsThisProgramItsAncestorsOrOthers()
    {
        // A zombie: the child's own child has exited and nobody reaps it.
        Child parent;
        QVERIFY(parent.start(QStringLiteral(LINUX_TEST_CHILD), {QStringLiteral("--spawn"), QStringLiteral("/bin/true"), QStringLiteral("--")}));
        QVERIFY(parent.grandchild > 0);
        const auto isZombie = [](qint32 pid) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
        };
        QTRY_VERIFY(isZombie(parent.grandchild));
        Child stranger;
        const bool haveStranger = startAsOtherUser(stranger);

        const QList<RunningApplication> applications = m_apps->runningApplications();
        QVERIFY(listed(applications, parent.pid));
        QVERIFY(!listed(applications, parent.grandchild));
        QVERIFY(!listed(applications, qint32(::getpid())));
        QVERIFY(!listed(applications, qint32(::getppid())));
        QVERIFY(!listed(applications, 1));
        QVERIFY(!listed(applications, 2)); // kthreadd, where this pid namespace shows kernel threads
        if (haveStranger)
            QVERIFY(!listed(applications, stranger.pid));
        // Named all the same when asked for one process (the frontmost may be any of them).
        QCOMPARE(m_apps->applicationForProcess(qint32(::getpid()))->processIdentifier, qint32(::getpid()));
        QCOMPARE(m_apps->ownProcessIdentifier(), qint32(::getpid()));
    }

    void followsAProcessThatRunsAnotherProgram()
    {
        Child shell;
        QVERIFY(shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo ready; read line; exec sleep 300")}));
        QCOMPARE(listed(m_apps->runningApplications(), shell.pid)->localizedName, std::optional<QString>(QStringLiteral("sh")));
        shell.process->write("go\n");
        const std::optional<RunningApplication> after = listWhenRunning(shell.pid, QStandardPaths::findExecutable(QStringLiteral("sleep")));
        QVERIFY(after);
        QCOMPARE(after->localizedName, std::optional<QString>(QStringLiteral("sleep")));
    }

    // exec keeps the pid and the start time, so only a fresh read of stat sees the new program.
    void rereadsOnlyProcessesThatMayHaveChanged_data()
    {
        QTest::addColumn<qint64>("youngMilliseconds");
        QTest::addColumn<QStringList>("watched");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<bool>("askedBetween"); // named on its own between the scans, as the frontmost is
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<bool>("countsFrozen"); // the task counts read the same on every scan, as when nothing forks
        QTest::addColumn<bool>("tenthNext"); // the shell's tenth of the full pass is the next one (else it was the last)

        QTest::newRow("old and unwatched: from the cache") << qint64(0) << QStringList() << qint64(1000) << false << "sh" << false << false;
        QTest::newRow("unwatched after nine seconds") << qint64(0) << QStringList{QStringLiteral("game")} << qint64(9999) << false << "sh" << false << false;
        QTest::newRow("its tenth of the full pass") << qint64(0) << QStringList() << qint64(1000) << false << "sleep" << false << true;
        QTest::newRow("full pass after ten seconds") << qint64(0) << QStringList() << qint64(10000) << false << "sleep" << false << false;
        QTest::newRow("young: read on every scan") << qint64(3'600'000) << QStringList() << qint64(1000) << false << "sleep" << false << false;
        QTest::newRow("watched name: read on every scan") << qint64(0) << QStringList{QStringLiteral("sh")} << qint64(1000) << false << "sleep" << false << false;
        QTest::newRow("named between scans: the list follows") << qint64(0) << QStringList() << qint64(1000) << true << "sleep" << false << false;
        // Exec keeps the task: the counts cannot tell, so these are read without a listing.
        QTest::newRow("young, nothing forked: read all the same") << qint64(3'600'000) << QStringList() << qint64(1000) << false << "sleep" << true << false;
        QTest::newRow("watched, nothing forked: read all the same") << qint64(0) << QStringList{QStringLiteral("sh")} << qint64(1000) << false << "sleep" << true << false;
        QTest::newRow("its tenth, nothing forked") << qint64(0) << QStringList() << qint64(1000) << false << "sleep" << true << true;
        QTest::newRow("full pass, nothing forked") << qint64(0) << QStringList() << qint64(10000) << false << "sleep" << true << false;
    }

    void rereadsOnlyProcessesThatMayHaveChanged()
    {
        QFETCH(qint64, youngMilliseconds);
        QFETCH(QStringList, watched);
        QFETCH(qint64, elapsed);
        QFETCH(bool, askedBetween);
        QFETCH(QString, expectedName);
        QFETCH(bool, countsFrozen);
        QFETCH(bool, tenthNext);

        const auto clock = std::make_shared<SteppedClock>();
        LinuxRunningApplications::Cadence cadence{youngMilliseconds, 10000};
        if (countsFrozen)
            cadence.taskCountsFile = writeCounts("0.00 0.00 0.00 1/300 4000\n");
        LinuxRunningApplications apps(std::shared_ptr<X11Session>(), linuxdesktop::DesktopEntryIndex(), clock, cadence);
        apps.setWatchedNames(watched);
        Child shell;
        QVERIFY(shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo ready; read line; exec sleep 300")}));
        alignTenth(*clock, tenthNext ? shell.pid % 10 - 1 : shell.pid % 10);
        QCOMPARE(listed(apps.runningApplications(), shell.pid)->localizedName, std::optional<QString>(QStringLiteral("sh")));

        shell.process->write("go\n");
        waitForProgram(shell.pid, QStandardPaths::findExecutable(QStringLiteral("sleep")));
        clock->advance(elapsed);
        if (askedBetween)
            QCOMPARE(apps.applicationForProcess(shell.pid)->localizedName, std::optional<QString>(QStringLiteral("sleep")));
        const std::optional<RunningApplication> after = listed(apps.runningApplications(), shell.pid);
        QVERIFY(after);
        QCOMPARE(after->localizedName, std::optional<QString>(expectedName));
        QCOMPARE(after->processIdentifier, shell.pid);

        // Gone from /proc means gone from the list: at once where it is read on every scan (young;
        // "sleep" is no longer watched), else within the pass.
        shell.process->kill();
        QVERIFY(shell.process->waitForFinished(5000));
        if (countsFrozen)
            writeCounts("0.00 0.00 0.00 1/299 4000\n"); // as the kernel's total falls with the reaping
        if (youngMilliseconds == 0)
            clock->advance(10000);
        QVERIFY(!listed(apps.runningApplications(), shell.pid));
    }

    // A process that starts is listed at the next scan, one that ends once its tenth of the full
    // pass comes (at once when it is watched), whichever way the tasks came and went in between.
    void followsProcessesThatComeAndGoBetweenScans()
    {
        const auto clock = std::make_shared<SteppedClock>(); // moves only to an ended process's tenth
        LinuxRunningApplications apps(std::shared_ptr<X11Session>(), linuxdesktop::DesktopEntryIndex(), clock,
                                      LinuxRunningApplications::Cadence{0, 10000});
        Child first;
        QVERIFY(first.start(QStringLiteral(LINUX_TEST_CHILD), {}));
        QVERIFY(listed(apps.runningApplications(), first.pid));

        // One ends and another starts between two scans.
        first.process->kill();
        QVERIFY(first.process->waitForFinished(5000));
        Child second;
        QVERIFY(second.start(QStringLiteral(LINUX_TEST_CHILD), {}));
        QList<RunningApplication> applications = apps.runningApplications();
        QVERIFY(listed(applications, second.pid));
        alignTenth(*clock, first.pid % 10 - 1);
        clock->advance(1000);
        QVERIFY(!listed(apps.runningApplications(), first.pid));

        // Only a start.
        Child third;
        QVERIFY(third.start(QStringLiteral(LINUX_TEST_CHILD), {}));
        QVERIFY(listed(apps.runningApplications(), third.pid));

        // Only an end, of a watched process.
        apps.setWatchedNames({QStringLiteral("linux_test_child")});
        second.process->kill();
        QVERIFY(second.process->waitForFinished(5000));
        applications = apps.runningApplications();
        QVERIFY(!listed(applications, second.pid));
        QVERIFY(listed(applications, third.pid));
        apps.setWatchedNames({});

        // A thread takes a pid too, but is no process of its own.
        std::promise<qint32> started;
        std::promise<void> done;
        std::thread thread([&] {
            started.set_value(qint32(::syscall(SYS_gettid)));
            done.get_future().wait();
        });
        const qint32 tid = started.get_future().get();
        applications = apps.runningApplications();
        done.set_value();
        thread.join();
        QVERIFY(!listed(applications, tid));
        QVERIFY(listed(applications, third.pid));
    }

    // A watched process that ends leaves the list at the next scan, whatever the task counts say
    // and whether there are any; an unwatched one when its tenth of the full pass comes.
    void dropsEndedProcesses_data()
    {
        QTest::addColumn<QByteArray>("counts"); // the task counts; null: the kernel's, "none": no such file
        QTest::newRow("the kernel's counts") << QByteArray();
        QTest::newRow("no counts") << QByteArray("none");
        QTest::newRow("counts that do not parse") << QByteArray("0.52 0.58 0.59\n");
        QTest::newRow("counts that never move") << QByteArray("0.52 0.58 0.59 2/900 4194400\n");
    }
    void dropsEndedProcesses()
    {
        QFETCH(QByteArray, counts);
        const auto clock = std::make_shared<SteppedClock>();
        LinuxRunningApplications::Cadence cadence{0, 10000};
        if (counts == "none")
            cadence.taskCountsFile = path(QStringLiteral("no-such-loadavg")).toLocal8Bit();
        else if (!counts.isNull())
            cadence.taskCountsFile = writeCounts(counts);
        LinuxRunningApplications apps(std::shared_ptr<X11Session>(), linuxdesktop::DesktopEntryIndex(), clock, cadence);
        // A sleeper under a name of its own: no other test's process is watched with it.
        const QString sleeperProgram = path(QStringLiteral("countedsleeper"));
        QVERIFY(QFile::exists(sleeperProgram) || QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), sleeperProgram));
        Child sleeper;
        QVERIFY(sleeper.start(sleeperProgram, {QStringLiteral("300")}, false));
        waitForProgram(sleeper.pid, sleeperProgram);
        Child witness;
        QVERIFY(witness.start(QStringLiteral(LINUX_TEST_CHILD), {}));
        apps.setWatchedNames({QStringLiteral("countedsleeper")});
        // The next tenth is neither's.
        qint32 other = 0;
        while (other == sleeper.pid % 10 || other == witness.pid % 10)
            ++other;
        alignTenth(*clock, other - 1);
        const QList<RunningApplication> applications = apps.runningApplications();
        QVERIFY(listed(applications, sleeper.pid) && listed(applications, witness.pid));

        for (Child *child : {&sleeper, &witness}) {
            child->process->kill();
            QVERIFY(child->process->waitForFinished(5000));
        }
        clock->advance(1000);
        QVERIFY(!listed(apps.runningApplications(), sleeper.pid));
        alignTenth(*clock, witness.pid % 10 - 1);
        clock->advance(1000);
        QVERIFY(!listed(apps.runningApplications(), witness.pid));
    }

    // Threads take pids but are no processes: however many start, a scan lists only the pids
    // handed out since the last one, where /proc shows processes alone, and never /proc whole. A
    // process that starts among them is listed at the next scan.
    void threadsStartingListNothing()
    {
        // The pids wrap around at pid_max (32768 on many machines), and then a whole listing is
        // right: a run that saw them wrap is done again.
        const auto lastPid = [] {
            QFile file(QStringLiteral("/proc/loadavg"));
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().split(' ').value(4).toLongLong() : 0;
        };
        for (int attempt = 0;; ++attempt) {
            const qint64 firstPid = lastPid();
            const auto clock = std::make_shared<SteppedClock>();
            LinuxRunningApplications apps(std::shared_ptr<X11Session>(), linuxdesktop::DesktopEntryIndex(), clock,
                                          LinuxRunningApplications::Cadence{0, 10000});
            apps.runningApplications();
            const ProcessScanStatistics before = apps.statistics();
            QCOMPARE(before.wholeListings, quint64(1));

            std::vector<std::thread> threads;
            std::promise<void> done;
            const std::shared_future<void> released = done.get_future().share();
            std::vector<qint32> tids(200);
            std::vector<std::promise<void>> started(tids.size());
            for (size_t i = 0; i < tids.size(); ++i) {
                threads.emplace_back([&, i] {
                    tids[i] = qint32(::syscall(SYS_gettid));
                    started[i].set_value();
                    released.wait();
                });
            }
            for (std::promise<void> &promise : started)
                promise.get_future().wait();
            Child child;
            QVERIFY(child.start(QStringLiteral(LINUX_TEST_CHILD), {}));
            const QList<RunningApplication> applications = apps.runningApplications();
            done.set_value();
            for (std::thread &thread : threads)
                thread.join();
            clock->advance(1000);
            apps.runningApplications(); // after the threads ended
            const ProcessScanStatistics after = apps.statistics();
            if (lastPid() < firstPid && attempt < 3)
                continue;

            QVERIFY(listed(applications, child.pid));
            for (const qint32 tid : tids)
                QVERIFY(!listed(applications, tid));
            QCOMPARE(after.wholeListings, before.wholeListings);
            QVERIFY(after.rangeListings >= before.rangeListings + 1);
            break;
        }
    }

    // With nothing started and no tenth of the full pass due, a scan reads the program of each watched process
    // and nothing else: what it costs follows the watched names, not the processes.
    void readsOnlyTheWatchedWhileNothingChanges()
    {
        const auto clock = std::make_shared<SteppedClock>();
        LinuxRunningApplications::Cadence cadence{0, 10000};
        cadence.taskCountsFile = writeCounts("0.00 0.00 0.00 1/300 4000\n"); // no pid handed out between scans
        LinuxRunningApplications apps(std::shared_ptr<X11Session>(), linuxdesktop::DesktopEntryIndex(), clock, cadence);
        // Under a name of its own: no other test's process is watched with them.
        const QString program = path(QStringLiteral("scanwatched"));
        QVERIFY(QFile::exists(program) || QFile::copy(QStringLiteral(LINUX_TEST_CHILD), program));
        std::vector<std::unique_ptr<Child>> children;
        for (int i = 0; i < 3; ++i) {
            children.push_back(std::make_unique<Child>());
            QVERIFY(children.back()->start(program, {}));
        }
        apps.setWatchedNames({QStringLiteral("scanwatched")});
        apps.runningApplications();
        const ProcessScanStatistics before = apps.statistics();
        for (int i = 0; i < 5; ++i)
            apps.runningApplications(); // the clock stands still: no tenth is due
        const ProcessScanStatistics after = apps.statistics();
        QCOMPARE(after.directoryReads, before.directoryReads);
        QCOMPARE(after.statReads, before.statReads);
        QCOMPARE(after.programReads - before.programReads, quint64(5 * 3));
    }

    // The full pass reads every process once in 10 s, a tenth of them each second, instead of all
    // of them at once.
    void spreadsTheFullPassOverItsTenths()
    {
        const auto clock = std::make_shared<SteppedClock>();
        LinuxRunningApplications apps(std::shared_ptr<X11Session>(), linuxdesktop::DesktopEntryIndex(), clock,
                                      LinuxRunningApplications::Cadence{0, 10000});
        // Enough processes that a tenth is clearly less than the whole.
        std::vector<std::unique_ptr<Child>> children;
        for (int i = 0; i < 60; ++i) {
            children.push_back(std::make_unique<Child>());
            QVERIFY(children.back()->start(QStringLiteral(LINUX_TEST_CHILD), {}));
        }
        const qsizetype known = apps.runningApplications().size();
        quint64 total = 0;
        quint64 most = 0;
        for (int second = 0; second < 10; ++second) {
            const quint64 before = apps.statistics().programReads;
            clock->advance(1000);
            apps.runningApplications();
            const quint64 read = apps.statistics().programReads - before;
            total += read;
            most = std::max(most, read);
        }
        // Every process once (and the other users' and the kernel's, which are not listed); no
        // second reads more than a fraction of them.
        QVERIFY2(total >= quint64(known) * 9 / 10, QByteArray::number(total) + " of " + QByteArray::number(known));
        QVERIFY2(most * 4 <= total, QByteArray::number(most) + " of " + QByteArray::number(total));
    }

    void parsesLoadAverageLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<qint64>("lastPid");
        QTest::newRow("plain") << QByteArray("0.20 0.18 0.12 1/80 11206\n") << true << quint64(80) << qint64(11206);
        QTest::newRow("without newline") << QByteArray("12.01 9.50 3.00 17/1204 4194303") << true << quint64(1204) << qint64(4194303);
        QTest::newRow("empty") << QByteArray("") << false << quint64(0) << qint64(0);
        QTest::newRow("no last pid") << QByteArray("0.20 0.18 0.12 1/80\n") << false << quint64(0) << qint64(0);
        QTest::newRow("no slash") << QByteArray("0.20 0.18 0.12 80 11206\n") << false << quint64(0) << qint64(0);
        QTest::newRow("not a number") << QByteArray("0.20 0.18 0.12 1/8x 11206\n") << false << quint64(0) << qint64(0);
        QTest::newRow("a field more") << QByteArray("0.20 0.18 0.12 1/80 11206 3\n") << false << quint64(0) << qint64(0);
        QTest::newRow("doubled blank") << QByteArray("0.20 0.18  0.12 1/80 11206\n") << false << quint64(0) << qint64(0);
    }
    void parsesLoadAverageLines()
    {
        QFETCH(QByteArray, line);
        const std::optional<linuxproc::TaskCounts> counts = linuxproc::parseLoadAverage(std::string_view(line.constData(), size_t(line.size())));
        QTEST(counts.has_value(), "valid");
        if (counts) {
            QTEST(counts->total, "total");
            QTEST(counts->lastPid, "lastPid");
        }
    }

    // The last pid in loadavg is the reader's namespace's; /proc lists the namespace it was mounted for.
    void tellsWhetherProcShowsItsOwnPidNamespace()
    {
        const int procfd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(procfd >= 0);
        QVERIFY(linuxproc::showsOwnPidNamespace(procfd));
        if (::geteuid() != 0) {
            ::close(procfd);
            QSKIP("a new pid namespace needs root");
        }
        // A child in a pid namespace of its own, first with the /proc it inherited, then with one
        // mounted for its namespace. It answers through its exit code.
        const QByteArray mountPoint = QFile::encodeName(path(QStringLiteral("own-proc")));
        QVERIFY(QDir().mkpath(path(QStringLiteral("own-proc"))));
        const pid_t parent = ::fork();
        if (parent == 0) {
            if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
                ::_exit(99);
            const pid_t child = ::fork();
            if (child == 0) {
                int answer = linuxproc::showsOwnPidNamespace(procfd) ? 1 : 0;
                if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount("proc", mountPoint.constData(), "proc", 0, nullptr) != 0)
                    ::_exit(98);
                const int ownProc = ::open(mountPoint.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                answer |= ownProc >= 0 && linuxproc::showsOwnPidNamespace(ownProc) ? 2 : 0;
                ::_exit(answer);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 97);
        }
        ::close(procfd);
        QVERIFY(parent > 0);
        int status = 0;
        QCOMPARE(::waitpid(parent, &status, 0), parent);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 99)
            QSKIP("no new pid namespace here");
        QCOMPARE(WEXITSTATUS(status), 2); // the inherited /proc: no; its own: yes
    }

    void parsesANameWithParentheses()
    {
        Child sibling;
        QVERIFY(sibling.start(QStringLiteral(LINUX_TEST_CHILD), {}));
        Child odd;
        QVERIFY(odd.start(path(QStringLiteral("bin/a) (b")), {QStringLiteral("300")}, false));

        const std::optional<RunningApplication> application = listWhenRunning(odd.pid, QStandardPaths::findExecutable(QStringLiteral("sleep")));
        QVERIFY(application);
        QCOMPARE(application->localizedName, std::optional<QString>(QStringLiteral("a) (b")));
        const std::optional<RunningApplication> reference = listed(m_apps->runningApplications(), sibling.pid);
        QVERIFY(reference);
        // Started right after the sibling: the start time is read from the right field.
        QVERIFY(application->startTime >= reference->startTime);
        QVERIFY(application->startTime < reference->startTime + 500);
        m_apps->terminate(*application);
        QVERIFY(odd.process->waitForFinished(5000));
        QCOMPARE(odd.process->exitStatus(), QProcess::CrashExit);
    }

    void endsProcessesPolitelyThenByForce()
    {
        Child polite;
        QVERIFY(polite.start(QStringLiteral(LINUX_TEST_CHILD), {}));
        Child stubborn;
        QVERIFY(stubborn.start(QStringLiteral(LINUX_TEST_CHILD), {QStringLiteral("--ignore-term")}));
        const QList<RunningApplication> applications = m_apps->runningApplications();
        const std::optional<RunningApplication> politeApp = listed(applications, polite.pid);
        const std::optional<RunningApplication> stubbornApp = listed(applications, stubborn.pid);
        QVERIFY(politeApp && stubbornApp);

        m_apps->terminate(*politeApp);
        m_apps->terminate(*stubbornApp);
        QVERIFY(polite.process->waitForFinished(5000));
        QVERIFY(!stubborn.process->waitForFinished(300));
        QCOMPARE(stubborn.process->state(), QProcess::Running);

        m_apps->forceTerminate(*stubbornApp);
        QVERIFY(stubborn.process->waitForFinished(5000));
        QCOMPARE(stubborn.process->exitStatus(), QProcess::CrashExit);
        // Ending what is already gone is no error.
        QCOMPARE(m_apps->sendSignal(*stubbornApp, SIGKILL), SignalOutcome::gone);
    }

    void leavesARecycledPidAlone()
    {
        Child child;
        QVERIFY(child.start(QStringLiteral(LINUX_TEST_CHILD), {}));
        std::optional<RunningApplication> application = listed(m_apps->runningApplications(), child.pid);
        QVERIFY(application);
        // The handle was taken from an earlier process that had the same pid.
        application->startTime += 1;
        m_apps->terminate(*application);
        m_apps->forceTerminate(*application);
        QCOMPARE(m_apps->sendSignal(*application, SIGKILL), SignalOutcome::refused);
        application->startTime = 0;
        QCOMPARE(m_apps->sendSignal(*application, SIGKILL), SignalOutcome::refused);
        QVERIFY(!child.process->waitForFinished(200));
        QCOMPARE(child.process->state(), QProcess::Running);
    }

    void neverSignalsProtectedProcesses()
    {
        // Signal 0 only probes, so a mistake here fails the test without harming anyone.
        const auto handle = [](qint32 pid) {
            RunningApplication application;
            application.processIdentifier = pid;
            application.startTime = linuxproc::startTimeOf(pid).value_or(1);
            return application;
        };
        QCOMPARE(m_apps->sendSignal(handle(qint32(::getpid())), 0), SignalOutcome::refused);
        QCOMPARE(m_apps->sendSignal(handle(qint32(::getppid())), 0), SignalOutcome::refused);
        QCOMPARE(m_apps->sendSignal(handle(1), 0), SignalOutcome::refused);
        QCOMPARE(m_apps->sendSignal(handle(0), 0), SignalOutcome::refused);
        QCOMPARE(m_apps->sendSignal(handle(-7), 0), SignalOutcome::refused);
        QVERIFY(linuxproc::isSelfOrAncestor(qint32(::getppid())));
        Child stranger;
        if (startAsOtherUser(stranger))
            QCOMPARE(m_apps->sendSignal(handle(stranger.pid), 0), SignalOutcome::refused);
        Child child;
        QVERIFY(child.start(QStringLiteral(LINUX_TEST_CHILD), {}));
        QVERIFY(!linuxproc::isSelfOrAncestor(child.pid));
        QCOMPARE(m_apps->sendSignal(handle(child.pid), 0), SignalOutcome::sent);
    }

    // A blocked program is known by its file, whatever it is called and wherever it lies: the
    // entries of a folder of its own, their programs copies of the test child.
    void namesABlockedProgramByItsFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("blocked");
        QTest::addColumn<QString>("name");
        const QStringList blocked{QStringLiteral("blocked game"), QStringLiteral("blocked script")};
        QTest::newRow("copied elsewhere under another name") << "copy" << blocked << "Blocked Game";
        QTest::newRow("through a link under another name") << "symlink" << blocked << "Blocked Game";
        QTest::newRow("a hard link under another name") << "hard link" << blocked << "Blocked Game";
        QTest::newRow("renamed after it was first seen") << "renamed" << blocked << "Blocked Game";
        QTest::newRow("a script copied, run by its interpreter") << "script copy" << blocked << "Blocked Script";
        QTest::newRow("a copy that says another entry launched it") << "forged hint" << blocked << "Blocked Game";
        QTest::newRow("as big, but another program") << "changed copy" << blocked << "notes-helper";
        QTest::newRow("a copy of a program that is not blocked") << "copy" << QStringList{QStringLiteral("chess")} << "notes-helper";
    }
    void namesABlockedProgramByItsFile()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, blocked);
        QTemporaryDir root;
        const auto at = [&](const QString &relative) { return root.filePath(relative); };
        for (const char *folder : {"applications", "games", "elsewhere", "notes"})
            QVERIFY(QDir().mkpath(at(QString::fromLatin1(folder))));
        QVERIFY(QFile::copy(QStringLiteral(LINUX_TEST_CHILD), at("games/blocked-game")));
        QVERIFY(QFile::copy(QStringLiteral(LINUX_TEST_CHILD), at("notes/study-notes")));
        QFile script(at("games/blocked.sh"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("while :; do sleep 1; done\n");
        script.close();
        const auto entry = [&](const QString &id, const QString &name, const QString &exec) {
            QFile file(at("applications/" + id + ".desktop"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=" + exec.toUtf8() + "\n");
        };
        entry(QStringLiteral("blocked-game"), QStringLiteral("Blocked Game"), at("games/blocked-game") + QStringLiteral(" %U"));
        entry(QStringLiteral("blocked-script"), QStringLiteral("Blocked Script"), "/bin/sh " + at("games/blocked.sh"));
        entry(QStringLiteral("study-notes"), QStringLiteral("Study Notes"), at("notes/study-notes"));
        LinuxRunningApplications applications(std::shared_ptr<X11Session>(), linuxdesktop::DesktopEntryIndex({at("applications")}), nullptr,
                                              LinuxRunningApplications::Cadence{5000, 0});
        applications.setBlockedNames(blocked);
        applications.runningApplications(); // what the entries run is known from here on

        QString program = at("elsewhere/notes-helper");
        QStringList arguments;
        QString runs = program; // what the process runs once it has started
        if (how == u"copy" || how == u"forged hint" || how == u"changed copy") {
            QVERIFY(QFile::copy(at("games/blocked-game"), program));
            if (how == u"changed copy") {
                QFile copy(program);
                QVERIFY(copy.open(QIODevice::ReadWrite));
                QVERIFY(copy.seek(copy.size() - 1));
                const char last = copy.peek(1).at(0);
                QVERIFY(copy.putChar(char(last ^ 0x5a)));
            }
            QVERIFY(QFile(program).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        } else if (how == u"symlink") {
            QVERIFY(QFile::link(at("games/blocked-game"), program));
            runs = at("games/blocked-game");
        } else if (how == u"hard link") {
            QCOMPARE(::link(QFile::encodeName(at("games/blocked-game")).constData(), QFile::encodeName(program).constData()), 0);
        } else if (how == u"renamed") {
            QVERIFY(QFile::rename(at("games/blocked-game"), program));
        } else if (how == u"script copy") {
            QVERIFY(QFile::copy(at("games/blocked.sh"), at("elsewhere/notes.sh")));
            program = QStringLiteral("/bin/sh");
            arguments = {at("elsewhere/notes.sh")};
            runs = program;
        }

        Child child;
        if (how == u"forged hint") {
            // What GLib's launcher would set had it started the notes entry.
            QVERIFY(child.start(QStringLiteral("/bin/sh"),
                                {QStringLiteral("-c"),
                                 QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE=\"$1\" GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec \"$2\""),
                                 QStringLiteral("sh"), at("applications/study-notes.desktop"), program}));
        } else {
            QVERIFY(child.start(program, arguments, how != u"script copy"));
        }
        waitForProgram(child.pid, runs);
        const std::optional<RunningApplication> application = listed(applications.runningApplications(), child.pid);
        QVERIFY(application);
        QTEST(application->localizedName.value_or(QString()), "name");
    }

    void namesProcessesAfterTheirDesktopEntries_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("launcherHint");
        QTest::addColumn<QString>("checked"); // the program whose process is checked: the child's own or its spawn
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");

        const QString app = QStringLiteral("opt/fixture-app/studymoat-fixture-app");
        const QString browser = QStringLiteral("lib/wrapped-browser/studymoat-wrapped-browser");
        const QString spawn = QStringLiteral("--spawn");
        QTest::newRow("launcher linked into PATH") << "bin/studymoat-fixture-app" << QStringList{} << false << app << "Fixture App" << "org.studymoat.FixtureApp";
        QTest::newRow("renderer of the same program")
            << app << QStringList{"--type=renderer", "--comm", "Isolated Web Co"} << false << app << "Fixture App" << "org.studymoat.FixtureApp";
        QTest::newRow("helper in the application's folder")
            << "opt/fixture-app/crash-reporter" << QStringList{} << false << "opt/fixture-app/crash-reporter" << "Fixture App" << "org.studymoat.FixtureApp";
        QTest::newRow("quoted Exec") << "bin/studymoat quoted app" << QStringList{} << false << "bin/studymoat quoted app" << "Quoted App" << "quoted";
        QTest::newRow("env wrapper") << "bin/studymoat-env-app" << QStringList{"--new-window"} << false << "bin/studymoat-env-app" << "Env Wrapped" << "env-wrapped";
        QTest::newRow("script launcher that execs") << "bin/studymoat-wrapped-browser" << QStringList{} << false << browser << "Wrapped Browser" << "wrapped-browser";
        QTest::newRow("helper started from the browser's folder")
            << browser << QStringList{spawn, "@/lib/wrapped-browser/crash-handler", "--"} << false << "lib/wrapped-browser/crash-handler" << "Wrapped Browser" << "wrapped-browser";
        QTest::newRow("system program started by an application")
            << app << QStringList{spawn, "/bin/sleep", "300", "--"} << false << "/bin/sleep" << "sleep" << "";
        QTest::newRow("launcher hint") << "bin/studymoat-hinted" << QStringList{} << true << "bin/studymoat-hinted" << "Launched By File" << "launched-by-file";
        QTest::newRow("inherited launcher hint")
            << "bin/studymoat-hinted" << QStringList{spawn, "@/bin/studymoat-nameless", "--"} << true << "bin/studymoat-nameless" << "studymoat-nameless" << "";
        QTest::newRow("no entry") << "bin/studymoat-nameless" << QStringList{} << false << "bin/studymoat-nameless" << "studymoat-nameless" << "";
        QTest::newRow("script run by gjs-console")
            << "bin/gjs-console" << QStringList{"@/bin/studymoat-reader"} << false << "bin/gjs-console" << "Fixture Reader" << "org.studymoat.Reader";
    }
    void namesProcessesAfterTheirDesktopEntries()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, launcherHint);
        QFETCH(QString, checked);
        const auto resolve = [this](const QString &file) { return file.startsWith(u'/') ? file : path(file); };
        for (QString &argument : arguments) {
            if (argument.startsWith(u"@/"))
                argument = path(argument.mid(2));
        }

        Child child;
        if (launcherHint) {
            // GLib's launcher sets both for the process it starts; children inherit them unchanged.
            const QString file = QStringLiteral(FIXTURES_DIR "/share/applications/launched-by-file.desktop");
            QVERIFY(child.start(QStringLiteral("/bin/sh"),
                                QStringList{QStringLiteral("-c"),
                                            QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE=\"$1\" GIO_LAUNCHED_DESKTOP_FILE_PID=$$; shift; exec \"$@\""),
                                            QStringLiteral("sh"), file, resolve(program)}
                                    + arguments));
        } else {
            QVERIFY(child.start(resolve(program), arguments));
        }
        const bool spawned = arguments.contains(QStringLiteral("--spawn"));
        const qint32 pid = spawned ? child.grandchild : child.pid;
        QVERIFY(pid > 0);
        const std::optional<RunningApplication> application = listWhenRunning(pid, resolve(checked));
        QVERIFY(application);
        QTEST(application->localizedName.value_or(QString()), "name");
        QTEST(application->bundleIdentifier.value_or(QString()), "id");
        QCOMPARE(application->bundlePath.value_or(QString()), canonical(resolve(checked)));
    }

    // The window in front is named after its process, unless the desktop named its entry or the
    // window's class is an entry's StartupWMClass: then that entry wins, and the pid stays.
    void namesTheWindowInFront_data()
    {
        QTest::addColumn<QString>("program"); // empty: a window without a pid
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QString>("instanceName");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        const QString office = QStringLiteral("lib/office/studymoat-office");
        const QString octave = QStringLiteral("libexec/studymoat-octave-gui");
        QTest::newRow("shared launcher, the process alone") << office << "" << "" << "" << "Office Start Center" << "office-startcenter";
        QTest::newRow("shared launcher, the writer's window")
            << office << "" << "studymoat-office-writer" << "StudyMoat-Office-Writer" << "Office Writer" << "office-writer";
        QTest::newRow("helper without entry, its window's class") << octave << "" << "studymoat-octave-gui" << "Fixture Octave"
                                                                 << "Fixture Octave" << "fixture-octave";
        QTest::newRow("helper without entry, no class claimed")
            << octave << "" << "studymoat-octave-gui" << "Octave" << "studymoat-octave-gui" << "";
        QTest::newRow("the desktop named the entry") << octave << "fixture-octave.desktop" << "" << "" << "Fixture Octave" << "fixture-octave";
        QTest::newRow("the desktop named the entry, without suffix")
            << office << "office-writer" << "" << "" << "Office Writer" << "office-writer";
        QTest::newRow("an entry the index does not know") << octave << "org.example.Gone.desktop" << "" << "Octave"
                                                          << "studymoat-octave-gui" << "";
        QTest::newRow("no pid, a Wayland app id") << "" << "" << "" << "org.studymoat.Reader" << "Fixture Reader" << "org.studymoat.Reader";
        QTest::newRow("no pid, the desktop's entry") << "" << "office-writer.desktop" << "" << "soffice" << "Office Writer" << "office-writer";
        QTest::newRow("no pid, an unknown class") << "" << "" << "" << "Mystery" << "Mystery" << "";
    }
    void namesTheWindowInFront()
    {
        QFETCH(QString, program);
        FrontWindow window;
        QFETCH(QString, appId);
        QFETCH(QString, instanceName);
        QFETCH(QString, windowClass);
        window.appId = appId;
        window.instanceName = instanceName;
        window.windowClass = windowClass;
        Child child;
        if (!program.isEmpty()) {
            QVERIFY(child.start(path(program), {}));
            QVERIFY(listWhenRunning(child.pid, path(program)));
            window.pid = child.pid;
        }
        const std::optional<RunningApplication> application = m_apps->applicationForWindow(window);
        QVERIFY(application);
        QTEST(application->localizedName.value_or(QString()), "name");
        QTEST(application->bundleIdentifier.value_or(QString()), "id");
        if (!program.isEmpty()) {
            QCOMPARE(application->processIdentifier, child.pid);
            QCOMPARE(application->bundlePath.value_or(QString()), canonical(path(program)));
            // The list still names the process itself.
            QCOMPARE(listed(m_apps->runningApplications(), child.pid)->processIdentifier, child.pid);
        }
    }
};

QTEST_GUILESS_MAIN(TestLinuxProcesses)
#include "tst_linux_processes.moc"
