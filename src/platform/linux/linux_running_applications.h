#pragma once

#include "desktop_entries.h"
#include "front_window_source.h"
#include "proc_files.h"
#include "system_interfaces.h"
#include "x11_session.h"

#include "clock.h"

#include <QHash>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace studymoat {

// The current user's processes from /proc, named after their desktop entries; the frontmost one
// from the desktop's front window (the X server's active window, or a Wayland desktop's report).
//
// A process that runs the program file of a blocked application's entry is named after that entry
// whatever the file is called or wherever it lies: the very file (a link to it, or a hard link
// under another name), or a copy of it (same size and SHA-256), so a blocked program renamed or
// copied elsewhere is still blocked. Only the block list's entries are looked at this way, and only
// where the process is no entry's own program.
//
// A scan follows the machine without listing /proc again and again:
// - new processes: /proc/loadavg tells the pid handed out last, and only the pids handed out since
//   the last scan are listed (/proc lists processes from a pid on, never threads), so threads that
//   start take nothing but that small listing, and a process that appears is seen at the next scan;
// - processes whose program (PID/exe, one system call) is read on every scan: the young (a few
//   seconds old: a wrapper about to exec the real program) and the watched (a name, id or path
//   contains a watched entry: the guard must see them end at once), which bounds what a scan reads
//   by the watched names, not by the processes; stat is read where the program changed or cannot
//   be read (a process that ended, or waits as a zombie);
// - the full pass: every other process of the user has its program (PID/exe) read once in
//   fullPassMilliseconds, a tenth of them at each tenth of it (those whose pid ends in that tenth's
//   digit), so that a process that runs another program (exec) or has ended is seen within the
//   pass, without a burst of reads. Kernel threads never run another program, and the processes of
//   other users are never listed: they are left alone until /proc is listed whole.
// /proc is listed whole at the first scan, when the pids have wrapped around, and where loadavg
// cannot tell the pids (another pid namespace, see openProc()) once a pass; where /proc cannot be
// listed from a pid, on every scan.
struct ProcessScanCadence
{
    qint64 youngMilliseconds = 5000;     // processes this young are read on every scan
    qint64 fullPassMilliseconds = 10000; // every process is read at least this often
    // Where the task counts are read; tests point it at a file of their own.
    QByteArray taskCountsFile = QByteArrayLiteral("/proc/loadavg");
};

// What the scans have read so far.
struct ProcessScanStatistics
{
    quint64 wholeListings = 0; // /proc listed from its start
    quint64 rangeListings = 0; // listed from a pid on
    quint64 directoryReads = 0; // getdents64 calls
    quint64 statReads = 0;
    quint64 programReads = 0; // PID/exe, for the full pass
};

class LinuxRunningApplications final : public RunningApplications
{
public:
    using Cadence = ProcessScanCadence;

    // x11 may be null: then nothing is ever frontmost. Without a clock the system's is used.
    explicit LinuxRunningApplications(std::shared_ptr<X11Session> x11,
                                      linuxdesktop::DesktopEntryIndex index = linuxdesktop::DesktopEntryIndex(),
                                      std::shared_ptr<const Clock> clock = nullptr, Cadence cadence = Cadence());
    // front may be null: then nothing is ever frontmost.
    LinuxRunningApplications(std::unique_ptr<FrontWindowSource> front, linuxdesktop::DesktopEntryIndex index,
                             std::shared_ptr<const Clock> clock = nullptr, Cadence cadence = Cadence());
    ~LinuxRunningApplications() override;
    LinuxRunningApplications(const LinuxRunningApplications &) = delete;
    LinuxRunningApplications &operator=(const LinuxRunningApplications &) = delete;

    QList<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;
    void terminate(const RunningApplication &application) override;
    void forceTerminate(const RunningApplication &application) override;
    qint32 ownProcessIdentifier() const override;
    void setWatchedNames(const QStringList &entries) override;
    void setBlockedNames(const QStringList &entries) override;
    QString frontmostNotice(AppLanguage language) const override;
    QString frontmostPausedReason(AppLanguage language) const override;

    // The application a process belongs to, named as the list names it; also for processes that are
    // never listed (this program, its ancestors, other users' processes).
    std::optional<RunningApplication> applicationForProcess(qint32 pid);
    // The application a window belongs to. Its process names it, unless the desktop named the entry
    // or the window's class is an entry's StartupWMClass: a program run by an interpreter or a shared
    // launcher ("gjs-console", "soffice.bin") is better known by its window.
    std::optional<RunningApplication> applicationForWindow(const FrontWindow &window);
    linuxproc::SignalOutcome sendSignal(const RunningApplication &application, int signal);
    ProcessScanStatistics statistics() const;

private:
    struct Process
    {
        quint64 startTime = 0;
        QByteArray comm;
        qint32 ppid = 0;
        uid_t owner = 0;
        char state = 0;
        bool kernelThread = false;
        quint32 seen = 0;
        bool described = false;
        bool nameable = false;
        bool watched = false; // its name, id or path contains a watched entry
        QString exeFolder;
        QByteArray exeLink; // PID/exe as it read when the process was named; empty when unreadable
        QString entryId; // the desktop entry it was named after
        RunningApplication application;
    };

    bool openProc();
    // Lists /proc from its start: new pids are read, those no longer listed are dropped.
    bool listWhole();
    // Reads the processes with pids from `from` to `to` that are new. False where /proc cannot be
    // listed from a pid.
    bool listNew(qint32 from, qint32 to);
    void add(qint32 pid);
    // Reads again what may have changed among the known processes; dueTenths has a bit for each
    // last pid digit whose tenth of the full pass is due.
    void rereadKnown(quint32 dueTenths, quint64 youngSince);
    // The tenths of the full pass due at `now` since the last scan.
    quint32 dueTenths(qint64 now);
    void refreshIndex();
    // PID/stat and its owner; the fields point into the buffer.
    struct Stat
    {
        std::array<char, 4096> buffer{};
        uid_t owner = 0;
        std::optional<linuxproc::StatFields> fields;
    };
    // False when unreadable; errno then tells whether the process is gone (ENOENT, ESRCH).
    bool readStat(const char *pidText, Stat &stat) const;
    // Reads PID/stat; returns the cached record, reset when the pid now holds another process.
    Process *observe(const char *pidText, qint32 pid);
    Process &record(qint32 pid, const linuxproc::StatFields &fields, uid_t owner);
    // Whether the process runs the program it ran when it was named (PID/exe, one system call);
    // the record is read and named anew where it changed. False when it is gone.
    bool stillSame(const char *pidText, qint32 pid, Process &process);
    // youngSince: the start time (clock ticks since boot) after which a process is young.
    bool readsEveryScan(const Process &process, quint64 youngSince) const;
    bool isWatched(const RunningApplication &application) const;
    void describe(qint32 pid, Process &process);
    // The entry the window claims (the desktop named it, or it is the window's StartupWMClass), and
    // failing that one that merely fits the window's names.
    struct WindowEntries
    {
        const linuxdesktop::DesktopEntry *claimed = nullptr;
        const linuxdesktop::DesktopEntry *fitting = nullptr;
    };
    WindowEntries entriesForWindow(const FrontWindow &window) const;
    // The one process the entry's (or app id's) windows can belong to; null when several could.
    const Process *onlyProcessOf(const QString &entryId, const QString &programName) const;

    // A file as it is, wherever it lies: its device, inode, size and modification time.
    struct ProgramFile
    {
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = -1;
        qint64 modified = 0;
    };
    static std::optional<ProgramFile> programFileAt(const QByteArray &path);
    // The program files that the entries of blocked applications run.
    struct BlockedProgram
    {
        QString entryId;
        QString path;
        ProgramFile file;
    };
    void refreshBlockedPrograms();
    // The entry of the blocked program whose file `path` (a path into /proc will do) is, or is a copy of.
    const linuxdesktop::DesktopEntry *blockedProgramOf(const QString &path);
    // SHA-256 of a file's contents, kept for as long as the file stays as it is.
    QByteArray contentHash(const QString &path, const ProgramFile &file);

    std::unique_ptr<FrontWindowSource> m_front;
    linuxdesktop::DesktopEntryIndex m_index;
    int m_proc = -1; // /proc, listed and read below
    std::optional<linuxproc::ProcListing> m_directory;
    int m_taskCounts = -1; // the open task counts file; -1 where they cannot tell
    // The last pid handed out, as the task counts told it before the last scan.
    std::optional<qint64> m_lastPid;
    std::optional<qint64> m_lastWholeListing;
    std::optional<qint64> m_lastTenth;
    QHash<qint32, Process> m_processes;
    std::vector<qint32> m_order; // the known pids, ascending
    bool m_orderChanged = true;  // a process came, went or changed since the list was made
    ProcessScanStatistics m_statistics;
    // The processes this scan lists, in order; the pointers are valid during the scan only.
    struct Listed
    {
        qint32 pid = 0;
        Process *process = nullptr;
    };
    std::vector<Listed> m_listing;
    // What the last scan listed; stale once any process has been described again.
    QList<RunningApplication> m_applications;
    bool m_applicationsStale = true;
    quint32 m_generation = 0;
    std::shared_ptr<const Clock> m_clock;
    Cadence m_cadence;
    QStringList m_watched;
    QStringList m_blocked;
    std::vector<BlockedProgram> m_blockedPrograms;
    bool m_blockedProgramsStale = true;
    QHash<QByteArray, QByteArray> m_contentHashes; // by device, inode, size and modification time
    qint32 m_self = 0;
    uid_t m_user = 0;

    std::optional<RunningApplication> m_lastFront;
    int m_frontMisses = 0;
};

} // namespace studymoat
