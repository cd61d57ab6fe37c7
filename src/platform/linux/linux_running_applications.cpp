#include "linux_running_applications.h"

#include "front_window_chooser.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace studymoat {

using linuxdesktop::DesktopEntry;

namespace {

constexpr qsizetype commandLineLimit = 64 * 1024;
constexpr qsizetype environmentLimit = 256 * 1024;

struct PidText
{
    std::array<char, 16> text{};
    explicit PidText(qint32 pid) { std::to_chars(text.data(), text.data() + text.size() - 1, pid); }
    // "PID/leaf"
    std::array<char, 64> below(const char *leaf) const
    {
        std::array<char, 64> path{};
        const size_t length = std::strlen(text.data());
        std::memcpy(path.data(), text.data(), length);
        path[length] = '/';
        std::strncpy(path.data() + length + 1, leaf, path.size() - length - 2);
        return path;
    }
};

QString baseName(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The non-empty NUL-separated parts of a command line, pointing into it. Only the few that name the
// process are decoded: a browser's helpers and a compiler carry dozens of arguments.
std::vector<QByteArrayView> splitNulls(const QByteArray &bytes)
{
    std::vector<QByteArrayView> parts;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\0', start);
        if (end < 0)
            end = bytes.size();
        if (end > start)
            parts.emplace_back(bytes.constData() + start, end - start);
        start = end + 1;
    }
    return parts;
}

// File names in /proc (links, command lines, environments) are in the locale's encoding.
QString decodeName(QByteArrayView name)
{
    return QString::fromLocal8Bit(name);
}

// The value of one variable in a NUL-separated environment block.
QByteArray environmentValue(const QByteArray &environment, QByteArrayView name)
{
    qsizetype start = 0;
    while (start < environment.size()) {
        qsizetype end = environment.indexOf('\0', start);
        if (end < 0)
            end = environment.size();
        const QByteArrayView variable(environment.constData() + start, end - start);
        if (variable.size() > name.size() && variable.startsWith(name) && variable.at(name.size()) == '=')
            return variable.sliced(name.size() + 1).toByteArray();
        start = end + 1;
    }
    return {};
}

// The application id from a Flatpak sandbox's /.flatpak-info ([Application] name=...).
QString flatpakApplicationId(const QByteArray &info)
{
    bool inApplication = false;
    for (const QByteArray &rawLine : info.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inApplication = line == "[Application]";
        } else if (inApplication && line.startsWith("name=")) {
            return QString::fromUtf8(line.sliced(5).trimmed());
        }
    }
    return {};
}

// Start times in /proc count clock ticks since boot, on the boot-time clock.
quint64 ticksSinceBoot()
{
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return 0;
    return quint64(now.tv_sec) * quint64(ticksPerSecond) + quint64(now.tv_nsec) / (1'000'000'000 / quint64(ticksPerSecond));
}

quint64 millisecondsToTicks(qint64 milliseconds)
{
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    return milliseconds <= 0 || ticksPerSecond <= 0 ? 0 : quint64(milliseconds) * quint64(ticksPerSecond) / 1000;
}

} // namespace

LinuxRunningApplications::LinuxRunningApplications(std::shared_ptr<X11Session> x11, linuxdesktop::DesktopEntryIndex index,
                                                   std::shared_ptr<const Clock> clock, Cadence cadence)
    : LinuxRunningApplications(x11 ? std::make_unique<X11FrontWindowSource>(std::move(x11)) : nullptr, std::move(index),
                               std::move(clock), cadence)
{
}

LinuxRunningApplications::LinuxRunningApplications(std::unique_ptr<FrontWindowSource> front, linuxdesktop::DesktopEntryIndex index,
                                                   std::shared_ptr<const Clock> clock, Cadence cadence)
    : m_front(std::move(front))
    , m_index(std::move(index))
    , m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
    , m_cadence(cadence)
    , m_self(qint32(::getpid()))
    , m_user(::geteuid())
{
}

LinuxRunningApplications::~LinuxRunningApplications()
{
    if (m_proc >= 0)
        ::close(m_proc);
    if (m_taskCounts >= 0)
        ::close(m_taskCounts);
}

qint32 LinuxRunningApplications::ownProcessIdentifier() const
{
    return m_self;
}

bool LinuxRunningApplications::openProc()
{
    if (m_proc >= 0)
        return true;
    m_proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_proc < 0)
        return false;
    m_directory.emplace(m_proc);
    // The last pid that loadavg tells is the reader's namespace's, and the listing shows the
    // namespace /proc belongs to: the counts can tell which pids are new only where both are one.
    if (linuxproc::showsOwnPidNamespace(m_proc))
        m_taskCounts = ::open(m_cadence.taskCountsFile.constData(), O_RDONLY | O_CLOEXEC);
    return true;
}

void LinuxRunningApplications::setWatchedNames(const QStringList &entries)
{
    if (entries == m_watched)
        return;
    m_watched = entries;
    for (Process &process : m_processes)
        process.watched = process.described && isWatched(process.application);
}

void LinuxRunningApplications::setBlockedNames(const QStringList &entries)
{
    if (entries == m_blocked)
        return;
    m_blocked = entries;
    m_blockedProgramsStale = true;
    // Which process runs a blocked program may have changed: name them all again.
    for (Process &process : m_processes)
        process.described = false;
    m_orderChanged = true;
}

std::optional<LinuxRunningApplications::ProgramFile> LinuxRunningApplications::programFileAt(const QByteArray &path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return ProgramFile{info.st_dev, info.st_ino, qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void LinuxRunningApplications::refreshBlockedPrograms()
{
    if (!m_blockedProgramsStale)
        return;
    m_blockedProgramsStale = false;
    m_blockedPrograms.clear();
    if (m_blocked.isEmpty())
        return;
    for (const DesktopEntry &entry : m_index.entries()) {
        const QString path = m_index.programFile(entry);
        if (path.isEmpty())
            continue;
        // Matched the way the guard matches a process named after the entry.
        const QString name = entry.name.toLower();
        const QString id = entry.id.toLower();
        const QString lowerPath = path.toLower();
        const bool blocked = std::any_of(m_blocked.cbegin(), m_blocked.cend(), [&](const QString &word) {
            return name.contains(word) || id.contains(word) || lowerPath.contains(word);
        });
        // A program that another entry is known by (a browser that a web-app entry opens on one
        // site) is that entry's, not this one's.
        if (!blocked || m_index.entryByExecutable(path) != &entry)
            continue;
        if (const std::optional<ProgramFile> file = programFileAt(QFile::encodeName(path)))
            m_blockedPrograms.push_back({entry.id, path, *file});
    }
}

QByteArray LinuxRunningApplications::contentHash(const QString &path, const ProgramFile &file)
{
    const QByteArray key = QByteArray::number(quint64(file.device)) + ':' + QByteArray::number(quint64(file.inode)) + ':'
        + QByteArray::number(file.size) + ':' + QByteArray::number(file.modified);
    const auto cached = m_contentHashes.constFind(key);
    if (cached != m_contentHashes.constEnd())
        return *cached;
    QFile input(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!input.open(QIODevice::ReadOnly) || !hash.addData(&input))
        return {};
    if (m_contentHashes.size() > 256)
        m_contentHashes.clear();
    return *m_contentHashes.insert(key, hash.result());
}

const DesktopEntry *LinuxRunningApplications::blockedProgramOf(const QString &path)
{
    refreshBlockedPrograms();
    if (m_blockedPrograms.empty())
        return nullptr;
    const std::optional<ProgramFile> file = programFileAt(QFile::encodeName(path));
    if (!file)
        return nullptr;
    for (const BlockedProgram &blocked : m_blockedPrograms) {
        if (blocked.file.device == file->device && blocked.file.inode == file->inode)
            return m_index.entryById(blocked.entryId); // the file itself, under any name
        if (blocked.file.size != file->size)
            continue;
        // A copy: the same contents. The blocked file is read as it is now.
        const std::optional<ProgramFile> now = programFileAt(QFile::encodeName(blocked.path));
        if (!now || now->size != file->size)
            continue;
        const QByteArray copy = contentHash(path, *file);
        if (!copy.isEmpty() && copy == contentHash(blocked.path, *now))
            return m_index.entryById(blocked.entryId);
    }
    return nullptr;
}

bool LinuxRunningApplications::isWatched(const RunningApplication &application) const
{
    const QString name = application.localizedName.value_or(QString()).toLower();
    const QString id = application.bundleIdentifier.value_or(QString()).toLower();
    const QString path = application.bundlePath.value_or(QString()).toLower();
    for (const QString &entry : m_watched) {
        if (name.contains(entry) || id.contains(entry) || path.contains(entry))
            return true;
    }
    return false;
}

// A cached process can change in place: exec keeps pid and start time but runs another program,
// and a process can die and wait as a zombie (its program can no longer be read then). Those
// changes are looked for where they matter at once; elsewhere the full pass finds them.
bool LinuxRunningApplications::readsEveryScan(const Process &process, quint64 youngSince) const
{
    return process.watched || process.startTime == 0 || process.startTime > youngSince;
}

void LinuxRunningApplications::refreshIndex()
{
    if (m_index.refreshIfChanged()) {
        m_blockedProgramsStale = true;
        // Names may have changed with the entries: describe every process again.
        for (Process &process : m_processes)
            process.described = false;
        m_orderChanged = true;
    }
}

bool LinuxRunningApplications::readStat(const char *pidText, Stat &stat) const
{
    const qsizetype length = linuxproc::readStatAt(m_proc, pidText, stat.buffer.data(), stat.buffer.size(), &stat.owner);
    if (length < 0)
        return false;
    stat.fields = linuxproc::parseStat(std::string_view(stat.buffer.data(), size_t(length)));
    if (!stat.fields)
        errno = EINVAL;
    return stat.fields.has_value();
}

LinuxRunningApplications::Process *LinuxRunningApplications::observe(const char *pidText, qint32 pid)
{
    Stat stat;
    return readStat(pidText, stat) ? &record(pid, *stat.fields, stat.owner) : nullptr;
}

LinuxRunningApplications::Process &LinuxRunningApplications::record(qint32 pid, const linuxproc::StatFields &fields, uid_t owner)
{
    Process &process = m_processes[pid];
    // The same pid with another start time is another process; another name means it has run a
    // new program (exec) or renamed itself: either way the old description is stale.
    const bool sameName = process.comm.size() == qsizetype(fields.comm.size())
        && std::memcmp(process.comm.constData(), fields.comm.data(), fields.comm.size()) == 0;
    ++m_statistics.statReads;
    const bool kernelThread = (fields.flags & linuxproc::kernelThreadFlag) != 0;
    if (process.startTime != fields.startTime || !sameName) {
        process = Process();
        process.startTime = fields.startTime;
        process.comm = QByteArray(fields.comm.data(), qsizetype(fields.comm.size()));
        m_orderChanged = true;
    }
    if (process.owner != owner)
        process.described = false;
    const auto ended = [](char state) { return state == 'Z' || state == 'X'; };
    if (process.owner != owner || process.ppid != fields.ppid || ended(process.state) != ended(fields.state)
        || process.kernelThread != kernelThread)
        m_orderChanged = true;
    process.ppid = fields.ppid;
    process.owner = owner;
    process.state = fields.state;
    process.kernelThread = kernelThread;
    process.seen = m_generation;
    return process;
}

bool LinuxRunningApplications::stillSame(const char *pidText, qint32 pid, Process &process)
{
    if (!process.described)
        return observe(pidText, pid) != nullptr;
    ++m_statistics.programReads;
    const std::array<char, 64> path = PidText(pid).below("exe");
    std::array<char, 4096> link{};
    const ssize_t length = ::readlinkat(m_proc, path.data(), link.data(), link.size());
    if (length >= 0 && size_t(length) < link.size() && QByteArrayView(link.data(), length) == QByteArrayView(process.exeLink)) {
        process.seen = m_generation;
        return true;
    }
    // Another program, or none to read (gone, a zombie, or not readable): the record tells, and
    // one that runs another program is named anew.
    Process *read = observe(pidText, pid);
    if (read && length >= 0 && read->described) {
        read->described = false;
        m_orderChanged = true;
    }
    return read != nullptr;
}

void LinuxRunningApplications::add(qint32 pid)
{
    const auto at = std::lower_bound(m_order.begin(), m_order.end(), pid);
    if (at == m_order.end() || *at != pid) {
        m_order.insert(at, pid);
        m_orderChanged = true;
    }
}

bool LinuxRunningApplications::listWhole()
{
    std::vector<qint32> pids;
    ++m_statistics.wholeListings;
    const quint64 reads = m_directory->directoryReads();
    const bool listed = m_directory->listAll(pids);
    m_statistics.directoryReads += m_directory->directoryReads() - reads;
    if (!listed)
        return false;
    if (pids != m_order)
        m_orderChanged = true;
    // The known ones are read below as they are due; a new one now.
    m_order.clear();
    for (const qint32 pid : pids) {
        if (m_processes.contains(pid) || observe(PidText(pid).text.data(), pid))
            m_order.push_back(pid);
    }
    // What is not listed is gone, and so are the records of processes read on their own (the
    // front window's) that are not the user's.
    if (size_t(m_processes.size()) != m_order.size()) {
        m_processes.removeIf([this](const auto &it) { return !std::binary_search(m_order.begin(), m_order.end(), it.key()); });
    }
    return true;
}

bool LinuxRunningApplications::listNew(qint32 from, qint32 to)
{
    std::vector<qint32> pids;
    ++m_statistics.rangeListings;
    const quint64 reads = m_directory->directoryReads();
    const bool listed = m_directory->listRange(from, to, pids);
    m_statistics.directoryReads += m_directory->directoryReads() - reads;
    if (!listed)
        return false;
    for (const qint32 pid : pids) {
        // A known pid among new ones is another process now: the read tells.
        if (observe(PidText(pid).text.data(), pid))
            add(pid);
    }
    return true;
}

void LinuxRunningApplications::rereadKnown(quint32 dueTenths, quint64 youngSince)
{
    bool gone = false;
    for (qint32 &pid : m_order) {
        const auto cached = m_processes.find(pid);
        if (cached == m_processes.end()) {
            pid = 0;
            gone = true;
            continue;
        }
        if (cached->seen == m_generation)
            continue; // read by this scan already
        // Kernel threads never run another program, and other users' processes are never listed.
        if (cached->owner != m_user || cached->kernelThread
            || !(readsEveryScan(*cached, youngSince) || (dueTenths & (1u << (pid % 10)))))
            continue;
        const PidText pidText(pid);
        const bool there = stillSame(pidText.text.data(), pid, *cached);
        // Unreadable for another reason (another user's, and /proc hides it): as if gone.
        if (!there) {
            m_processes.erase(m_processes.find(pid));
            pid = 0;
            gone = true;
        }
    }
    if (gone) {
        m_order.erase(std::remove(m_order.begin(), m_order.end(), 0), m_order.end());
        m_orderChanged = true;
    }
}

quint32 LinuxRunningApplications::dueTenths(qint64 now)
{
    constexpr quint32 all = (1u << 10) - 1;
    const qint64 tenth = m_cadence.fullPassMilliseconds / 10;
    if (tenth <= 0)
        return all;
    const qint64 current = now / tenth;
    const std::optional<qint64> last = std::exchange(m_lastTenth, current);
    if (!last || current - *last >= 10 || current < *last)
        return all;
    quint32 due = 0;
    for (qint64 t = *last + 1; t <= current; ++t)
        due |= 1u << (t % 10);
    return due;
}

ProcessScanStatistics LinuxRunningApplications::statistics() const
{
    return m_statistics;
}

QList<RunningApplication> LinuxRunningApplications::runningApplications()
{
    refreshIndex();
    if (!openProc())
        return {};
    ++m_generation;

    const qint64 now = m_clock->monotonicMilliseconds();
    const quint32 due = dueTenths(now);
    // Processes started after this (in clock ticks since boot) are young; without the boot clock
    // every process counts as young.
    const quint64 nowTicks = ticksSinceBoot();
    const quint64 youngTicks = millisecondsToTicks(m_cadence.youngMilliseconds);
    const quint64 youngSince = nowTicks > youngTicks ? nowTicks - youngTicks : 0;

    // Read before listing: a process created while /proc is listed is new at the next scan too.
    const std::optional<linuxproc::TaskCounts> counts =
        m_taskCounts >= 0 ? linuxproc::readTaskCounts(m_taskCounts) : std::nullopt;
    const std::optional<qint64> lastPid = counts ? std::optional<qint64>(counts->lastPid) : std::nullopt;
    bool listed = false;
    if (m_lastWholeListing && m_directory->listsRanges()) {
        if (lastPid && m_lastPid) {
            // The pids handed out since the last scan; fewer than before: they have wrapped around.
            if (*lastPid > *m_lastPid)
                listed = listNew(qint32(*m_lastPid + 1), qint32(std::min<qint64>(*lastPid, std::numeric_limits<qint32>::max())));
            else
                listed = *lastPid == *m_lastPid;
        } else if (!lastPid && now - *m_lastWholeListing < m_cadence.fullPassMilliseconds) {
            // Without the counts: whatever lies above the highest pid known, and once a pass the whole.
            listed = listNew(m_order.empty() ? 1 : m_order.back() + 1, std::numeric_limits<qint32>::max());
        }
    }
    if (!listed) {
        if (!listWhole())
            return {};
        m_lastWholeListing = now;
    }
    m_lastPid = lastPid;
    rereadKnown(due, youngSince);

    if (!m_orderChanged && !m_applicationsStale)
        return m_applications;
    m_orderChanged = false;

    // This program and the processes it runs under are never candidates: ending one of them would
    // end the guard itself (or the session it runs in).
    std::array<qint32, 64> ancestors{};
    size_t ancestorCount = 0;
    for (qint32 pid = m_self; ancestorCount < ancestors.size();) {
        const auto found = m_processes.constFind(pid);
        if (found == m_processes.constEnd() || found->ppid <= 0)
            break;
        pid = found->ppid;
        ancestors[ancestorCount++] = pid;
    }
    const auto isAncestor = [&](qint32 pid) {
        return std::find(ancestors.begin(), ancestors.begin() + qsizetype(ancestorCount), pid) != ancestors.begin() + qsizetype(ancestorCount);
    };

    // Nothing is added to the table from here on, so the pointers stay valid.
    m_listing.clear();
    for (const qint32 pid : m_order) {
        const auto found = m_processes.find(pid);
        if (found == m_processes.end())
            continue;
        Process &process = *found;
        if (process.owner != m_user || process.kernelThread || pid == m_self || pid == 1 || process.state == 'Z'
            || process.state == 'X' || isAncestor(pid))
            continue;
        if (!process.described)
            describe(pid, process);
        if (process.nameable)
            m_listing.push_back({pid, &process});
    }
    // Mostly the same processes as last time, named as before: then the list made then is handed
    // out again, shared, instead of being copied anew every second.
    const bool samePids = std::equal(m_listing.begin(), m_listing.end(), m_applications.cbegin(), m_applications.cend(),
                                     [](const Listed &listed, const RunningApplication &application) {
                                         return listed.pid == application.processIdentifier;
                                     });
    if (m_applicationsStale || !samePids) {
        QList<RunningApplication> applications;
        applications.reserve(qsizetype(m_listing.size()));
        for (const Listed &listed : m_listing)
            applications.append(listed.process->application);
        m_applications = std::move(applications);
        m_applicationsStale = false;
    }
    return m_applications;
}

void LinuxRunningApplications::describe(qint32 pid, Process &process)
{
    process.described = true;
    m_applicationsStale = true; // the list handed out may hold this pid's old description
    const int procfd = m_proc;
    const PidText pidText(pid);

    process.exeLink = linuxproc::readLinkAt(procfd, pidText.below("exe").data());
    QString exe = decodeName(process.exeLink);
    if (exe.endsWith(u" (deleted)")) // the program file was replaced (an update) while it runs
        exe.chop(10);
    const QByteArray commandLine = linuxproc::readFileAt(procfd, pidText.below("cmdline").data(), commandLineLimit);
    const std::vector<QByteArrayView> arguments = splitNulls(commandLine);
    const QString argv0 = arguments.empty() ? QString() : decodeName(arguments.front());
    const QString comm = QString::fromUtf8(process.comm);
    const QString exeName = baseName(exe);
    const QString argv0Name = baseName(argv0);
    process.exeFolder = exe.isEmpty() ? QString() : folderOf(exe);

    // What an interpreter runs names the process: a script started as "#!/usr/bin/python3" has the
    // interpreter as its executable and the script as its first argument.
    QString script;
    if (linuxdesktop::isInterpreter(exeName)) {
        for (size_t i = 1; i < arguments.size(); ++i) {
            const QByteArrayView argument = arguments[i];
            if (argument == "-m" || argument == "-c" || argument == "-e")
                break;
            if (!argument.startsWith('-')) {
                script = decodeName(argument);
                break;
            }
        }
    }

    const DesktopEntry *entry = nullptr;
    QString flatpakId;
    // The file the process runs (the script, for an interpreter), read through /proc so that it is
    // the very file even if it has been renamed or removed since.
    const QString procPath = QStringLiteral("/proc/") + QString::fromLatin1(pidText.text.data());
    const QString programPath = script.isEmpty() ? procPath + QStringLiteral("/exe")
        : script.startsWith(u'/')              ? script
                                               : procPath + QStringLiteral("/cwd/") + script;
    const DesktopEntry *blockedProgram = m_blocked.isEmpty() ? nullptr : blockedProgramOf(programPath);

    // A launcher that says which entry it started (GLib does, for the process it starts itself).
    const QByteArray environment = linuxproc::readFileAt(procfd, pidText.below("environ").data(), environmentLimit);
    if (!environment.isEmpty()) {
        const QByteArray launchedPid = environmentValue(environment, "GIO_LAUNCHED_DESKTOP_FILE_PID");
        if (launchedPid == QByteArray(pidText.text.data()))
            entry = m_index.entryByFile(decodeName(environmentValue(environment, "GIO_LAUNCHED_DESKTOP_FILE")));
        // Anyone can set those variables: an entry whose program this is not yields to the blocked
        // program that it is.
        if (entry && blockedProgram && entry != blockedProgram
            && m_index.programFile(*entry) != QFileInfo(script.isEmpty() ? exe : programPath).canonicalFilePath())
            entry = blockedProgram;
    }
    if (!entry) {
        const QByteArray info = linuxproc::readFileAt(procfd, pidText.below("root/.flatpak-info").data(), 64 * 1024);
        if (!info.isEmpty()) {
            flatpakId = flatpakApplicationId(info);
            if (!flatpakId.isEmpty())
                entry = m_index.entryByFlatpakId(flatpakId);
        }
    }
    if (!entry && !script.isEmpty()) {
        if (script.startsWith(u'/')) {
            entry = m_index.entryByExecutable(script);
            if (!entry)
                entry = m_index.entryByExecutable(QFileInfo(script).canonicalFilePath());
        }
        if (!entry)
            entry = blockedProgram;
        if (!entry)
            entry = m_index.entryByProgramName(baseName(script));
    }
    if (!entry && script.isEmpty()) {
        if (!exe.isEmpty())
            entry = m_index.entryByExecutable(exe);
        if (!entry && argv0.startsWith(u'/'))
            entry = m_index.entryByExecutable(argv0);
        if (!entry)
            entry = blockedProgram;
        for (const QString &candidate : {exeName, argv0Name, comm}) {
            if (entry || candidate.isEmpty())
                continue;
            entry = m_index.entryByProgramName(candidate);
            if (!entry)
                entry = m_index.entryByWindowClass(candidate);
            if (!entry)
                entry = m_index.entryByIdName(candidate);
        }
        // A helper program in an application's own folder (a crash reporter beside the browser).
        if (!entry && !process.exeFolder.isEmpty())
            entry = m_index.entryByPrivateFolder(process.exeFolder);
        // Or a helper started by the application from its own folder.
        if (!entry && !process.exeFolder.isEmpty() && !m_index.isSharedFolder(process.exeFolder)) {
            const auto parent = m_processes.constFind(process.ppid);
            if (parent != m_processes.constEnd() && parent->described && !parent->entryId.isEmpty()
                && parent->exeFolder == process.exeFolder)
                entry = m_index.entryById(parent->entryId);
        }
    }

    RunningApplication application;
    application.processIdentifier = pid;
    application.startTime = process.startTime;
    if (!exe.isEmpty())
        application.bundlePath = exe;

    QString name;
    if (entry) {
        process.entryId = entry->id;
        application.bundleIdentifier = entry->id;
        name = entry->name;
    } else if (!flatpakId.isEmpty()) {
        application.bundleIdentifier = flatpakId;
    }
    if (name.isEmpty()) {
        if (!script.isEmpty())
            name = baseName(script);
        else if (!argv0Name.isEmpty() && argv0Name.startsWith(comm) && !exeName.startsWith(comm))
            name = argv0Name; // started through a link or under another name, like "a) (b" → sleep
        else if (!exeName.isEmpty())
            name = exeName;
        else if (!argv0Name.isEmpty() && argv0Name.startsWith(comm))
            name = argv0Name; // comm is cut to 15 bytes; argv[0] usually is not
        else
            name = comm;
    }
    process.nameable = !name.isEmpty();
    if (process.nameable)
        application.localizedName = name;
    process.application = std::move(application);
    process.watched = isWatched(process.application);
}

std::optional<RunningApplication> LinuxRunningApplications::applicationForProcess(qint32 pid)
{
    if (pid <= 0 || !openProc())
        return std::nullopt;
    refreshIndex();
    const PidText pidText(pid);
    Process *process = observe(pidText.text.data(), pid);
    if (!process || process->kernelThread)
        return std::nullopt;
    if (!process->described)
        describe(pid, *process);
    if (!process->nameable)
        return std::nullopt;
    return process->application;
}

namespace {

// Desktops report an entry's id with or without its ".desktop".
QString entryIdOf(const QString &appId)
{
    return appId.endsWith(u".desktop") ? appId.chopped(8) : appId;
}

} // namespace

LinuxRunningApplications::WindowEntries LinuxRunningApplications::entriesForWindow(const FrontWindow &window) const
{
    // Wayland desktops report the entry's id (GTK and Qt set it as the app id); an entry's
    // StartupWMClass claims X windows and some Wayland programs that tell only a class.
    const QString appId = entryIdOf(window.appId);
    WindowEntries entries;
    entries.claimed = appId.isEmpty() ? nullptr : m_index.entryById(appId);
    for (const QString &name : {window.windowClass, window.instanceName, appId}) {
        if (!entries.claimed && !name.isEmpty())
            entries.claimed = m_index.entryByWindowClass(name);
    }
    const DesktopEntry *&entry = entries.fitting;
    entry = entries.claimed;
    if (!entry && !appId.isEmpty())
        entry = m_index.entryByIdName(appId);
    for (const QString &name : {window.instanceName, appId}) {
        if (!entry && !name.isEmpty())
            entry = m_index.entryByProgramName(name);
    }
    // A desktop that tells only the class gives a Wayland window's app id as that class.
    if (!entry && !window.windowClass.isEmpty())
        entry = m_index.entryById(window.windowClass);
    return entries;
}

const LinuxRunningApplications::Process *LinuxRunningApplications::onlyProcessOf(const QString &entryId, const QString &programName) const
{
    // A program often runs as several processes (helpers, a renderer per tab): they still name one
    // window's owner when all descend from one of them.
    const auto matches = [&](const Process &process) {
        if (!process.described || !process.nameable || process.owner != m_user)
            return false;
        if (!entryId.isEmpty())
            return process.entryId == entryId;
        return process.entryId.isEmpty() && QString::fromUtf8(process.comm) == programName.left(15);
    };
    const Process *root = nullptr;
    for (const Process &process : m_processes) {
        if (!matches(process))
            continue;
        const auto parent = m_processes.constFind(process.ppid);
        if (parent != m_processes.constEnd() && matches(*parent))
            continue;
        if (root)
            return nullptr;
        root = &process;
    }
    return root;
}

std::optional<RunningApplication> LinuxRunningApplications::applicationForWindow(const FrontWindow &window)
{
    refreshIndex();
    const WindowEntries entries = entriesForWindow(window);
    if (window.pid) {
        if (std::optional<RunningApplication> application = applicationForProcess(*window.pid)) {
            // Same process, same pid and path: only its name may come from the window. An entry the
            // window claims wins over a shared launcher's or an interpreter's; one that merely fits
            // names only a process that matched none (a program run from a build folder).
            const DesktopEntry *entry = entries.claimed;
            if (!entry && !application->bundleIdentifier)
                entry = entries.fitting;
            if (entry && application->bundleIdentifier != entry->id) {
                application->localizedName = entry->name;
                application->bundleIdentifier = entry->id;
            }
            return application;
        }
    }
    // No pid: the process from /proc, where only one can be meant.
    if (m_processes.isEmpty())
        runningApplications();
    const DesktopEntry *entry = entries.fitting;
    const QString appId = entryIdOf(window.appId);
    if (entry || !appId.isEmpty()) {
        if (const Process *process = onlyProcessOf(entry ? entry->id : QString(), appId))
            return process->application;
    }
    RunningApplication application;
    if (entry) {
        application.localizedName = entry->name;
        application.bundleIdentifier = entry->id;
        return application;
    }
    const QString name = !window.windowClass.isEmpty() ? window.windowClass : appId;
    if (name.isEmpty())
        return std::nullopt;
    application.localizedName = name;
    // What the desktop calls the program is the closest thing to its entry id.
    if (!appId.isEmpty())
        application.bundleIdentifier = appId;
    return application;
}

QString LinuxRunningApplications::frontmostNotice(AppLanguage language) const
{
    return m_front ? m_front->notice(language) : QString();
}

QString LinuxRunningApplications::frontmostPausedReason(AppLanguage language) const
{
    return m_front ? m_front->pausedReason(language) : QString();
}

std::optional<RunningApplication> LinuxRunningApplications::frontmostApplication()
{
    if (!m_front)
        return std::nullopt;
    FrontWindow window;
    switch (m_front->frontWindow(&window)) {
    case FrontWindowSource::Status::unavailable:
        m_lastFront.reset();
        m_frontMisses = 0;
        return std::nullopt;
    case FrontWindowSource::Status::noFrontWindow:
        // Between two activations the desktop briefly reports "none": keep the last answer for one tick.
        if (++m_frontMisses == 1 && m_lastFront)
            return m_lastFront;
        m_lastFront.reset();
        return std::nullopt;
    case FrontWindowSource::Status::found:
        break;
    }
    m_frontMisses = 0;
    m_lastFront = applicationForWindow(window);
    return m_lastFront;
}

linuxproc::SignalOutcome LinuxRunningApplications::sendSignal(const RunningApplication &application, int signal)
{
    return linuxproc::signalIfSameProcess(application.processIdentifier, application.startTime, signal);
}

void LinuxRunningApplications::terminate(const RunningApplication &application)
{
    sendSignal(application, SIGTERM);
}

void LinuxRunningApplications::forceTerminate(const RunningApplication &application)
{
    sendSignal(application, SIGKILL);
}

} // namespace studymoat
