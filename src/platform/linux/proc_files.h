#pragma once

// Small readers of /proc and the identity-checked signalling of processes.

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace studymoat::linuxproc {

// The fields of /proc/PID/stat that this program uses.
struct StatFields
{
    std::string_view comm; // points into the parsed text
    char state = 0;
    qint32 ppid = 0;
    quint64 flags = 0;
    quint64 startTime = 0; // clock ticks since boot
    // The signal its parent gets when it ends: -1 for a thread other than its group's leader, which
    // /proc answers for by its id although it lists processes only. Unset where the line ends early.
    std::optional<qint32> exitSignal;
};

// A kernel thread has PF_KTHREAD in its flags.
constexpr quint64 kernelThreadFlag = 0x00200000;

// Parses one /proc/PID/stat line. The name sits between the first "(" and the LAST ")": it may
// itself contain ") (".
std::optional<StatFields> parseStat(std::string_view text);

// What /proc/loadavg tells of the tasks (processes and their threads): how many exist in the whole
// system, counted across every pid namespace (the number after the slash in its fourth field), and
// the pid handed out last in the pid namespace of the process that reads it (its fifth field).
struct TaskCounts
{
    quint64 total = 0;
    qint64 lastPid = 0;
    friend bool operator==(const TaskCounts &, const TaskCounts &) = default;
};

// Parses a /proc/loadavg line such as "0.20 0.18 0.12 1/80 11206".
std::optional<TaskCounts> parseLoadAverage(std::string_view text);

// Reads the counts from an open loadavg file, from its start: one descriptor serves every reading.
std::optional<TaskCounts> readTaskCounts(int fd);

// True when the /proc open at procfd shows the pid namespace this process runs in. Its NSpid line
// gives the process's pid in each namespace from the one /proc belongs to down to its own: one
// pid, and the one getpid() returns, when they are the same.
bool showsOwnPidNamespace(int procfd);

// Reads a whole file below dirfd (for example "1234/cmdline"), at most maxBytes. Empty when it
// cannot be read.
QByteArray readFileAt(int dirfd, const char *path, qsizetype maxBytes);

// The target of a symbolic link below dirfd (for example "1234/exe"); empty when unreadable.
QByteArray readLinkAt(int dirfd, const char *path);

// Reads PID/LEAF below an open /proc into buffer (NUL-terminated) and the owner of that file,
// which is the process's effective user. Returns the number of bytes read, or -1.
qsizetype readProcessFileAt(int procfd, const char *pid, const char *leaf, char *buffer, qsizetype capacity, uid_t *owner);
// The same for PID/stat.
qsizetype readStatAt(int procfd, const char *pid, char *buffer, qsizetype capacity, uid_t *owner);

// Lists the processes of an open /proc (a descriptor of its own, read with getdents64) whole or
// from a pid on. /proc places each process at its pid plus a fixed offset among its entries, so a
// listing can start at a pid and cost only what it finds there: the offset is learnt from a whole
// listing (each entry tells where the next one lies) and a listing that starts below the pid it
// asked for turns that off for good.
class ProcListing
{
public:
    explicit ProcListing(int procfd)
        : m_procfd(procfd)
    {
    }
    // Every process, in pid order. False when /proc cannot be read.
    bool listAll(std::vector<qint32> &pids);
    // The processes with pids from `from` up to `to`, in pid order; false when /proc cannot be
    // read or cannot be listed from a pid (then nothing is listed).
    bool listRange(qint32 from, qint32 to, std::vector<qint32> &pids);
    bool listsRanges() const { return m_offset.has_value(); }
    // getdents64 calls so far.
    quint64 directoryReads() const { return m_reads; }

private:
    template<typename Entry>
    bool read(qint64 position, size_t bufferSize, Entry &&entry);

    int m_procfd;
    std::optional<qint64> m_offset;
    quint64 m_reads = 0;
};

// The current start time of a process, or nullopt when it is gone or not readable.
std::optional<quint64> startTimeOf(qint32 pid, uid_t *owner = nullptr);

// True for the program itself and each of its ancestors, read afresh.
bool isSelfOrAncestor(qint32 pid);

enum class SignalOutcome {
    sent,    // the signal went to the very process that was listed
    gone,    // the process no longer exists: nothing to do
    refused, // never signalled: a protected pid, another user's process or a recycled pid
    failed,  // the system refused
};

// Sends signal to pid only if it is still the process that started at startTime and belongs to the
// current user. Uses a pidfd where the kernel has them, so that the checked process is the one
// signalled.
SignalOutcome signalIfSameProcess(qint32 pid, quint64 startTime, int signal);

} // namespace studymoat::linuxproc
