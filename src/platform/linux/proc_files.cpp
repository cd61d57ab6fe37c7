#include "proc_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace studymoat::linuxproc {

namespace {

template<typename Number>
bool parseNumber(std::string_view text, Number &value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

int closeKeepingErrno(int fd)
{
    const int saved = errno;
    const int result = ::close(fd);
    errno = saved;
    return result;
}

// Glibc 2.36 has no wrappers that C++ can use, so the calls go through syscall(2).
int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int sendThroughPidfd(int pidfd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

struct Identity
{
    quint64 startTime = 0;
    uid_t owner = 0;
    qint32 ppid = 0;
};

std::optional<Identity> identityOf(qint32 pid)
{
    std::array<char, 16> name{};
    std::to_chars(name.data(), name.data() + name.size() - 1, pid);
    const int procfd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procfd < 0)
        return std::nullopt;
    std::array<char, 4096> buffer{};
    uid_t owner = 0;
    const qsizetype length = readStatAt(procfd, name.data(), buffer.data(), buffer.size(), &owner);
    closeKeepingErrno(procfd);
    if (length < 0)
        return std::nullopt;
    const std::optional<StatFields> fields = parseStat(std::string_view(buffer.data(), size_t(length)));
    if (!fields)
        return std::nullopt;
    return Identity{fields->startTime, owner, fields->ppid};
}

} // namespace

std::optional<StatFields> parseStat(std::string_view text)
{
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;

    StatFields fields;
    fields.comm = text.substr(open + 1, close - open - 1);

    // Fields after the name, counted from 3 (state), each ended by a blank or a newline. The full
    // pass parses every process's line, so this walks the characters once.
    const char *at = text.data() + close + 1;
    const char *const end = text.data() + text.size();
    const auto isBlank = [](char c) { return c == ' ' || c == '\n'; };
    for (int field = 3; field <= 38; ++field) {
        while (at != end && isBlank(*at))
            ++at;
        if (at == end) {
            if (field <= 22)
                return std::nullopt;
            break;
        }
        const char *const start = at;
        while (at != end && !isBlank(*at))
            ++at;
        const std::string_view token(start, size_t(at - start));
        switch (field) {
        case 3:
            if (token.size() != 1)
                return std::nullopt;
            fields.state = token.front();
            break;
        case 4:
            if (!parseNumber(token, fields.ppid))
                return std::nullopt;
            break;
        case 9:
            if (!parseNumber(token, fields.flags))
                return std::nullopt;
            break;
        case 22:
            if (!parseNumber(token, fields.startTime))
                return std::nullopt;
            break;
        case 38: {
            qint32 signal = 0;
            if (parseNumber(token, signal))
                fields.exitSignal = signal;
            break;
        }
        default:
            break;
        }
    }
    return fields;
}

std::optional<TaskCounts> parseLoadAverage(std::string_view text)
{
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    std::array<std::string_view, 5> fields;
    for (std::string_view &field : fields) {
        const size_t blank = text.find(' ');
        field = text.substr(0, blank);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        if (field.empty())
            return std::nullopt;
    }
    if (!text.empty())
        return std::nullopt;
    const size_t slash = fields[3].find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    quint64 runnable = 0;
    TaskCounts counts;
    if (!parseNumber(fields[3].substr(0, slash), runnable) || !parseNumber(fields[3].substr(slash + 1), counts.total)
        || !parseNumber(fields[4], counts.lastPid))
        return std::nullopt;
    return counts;
}

std::optional<TaskCounts> readTaskCounts(int fd)
{
    std::array<char, 128> buffer{};
    const ssize_t length = ::pread(fd, buffer.data(), buffer.size(), 0);
    if (length <= 0 || size_t(length) == buffer.size())
        return std::nullopt;
    return parseLoadAverage(std::string_view(buffer.data(), size_t(length)));
}

bool showsOwnPidNamespace(int procfd)
{
    const QByteArray status = readFileAt(procfd, "self/status", 64 * 1024);
    const qsizetype line = status.startsWith("NSpid:") ? 0 : status.indexOf("\nNSpid:");
    if (line < 0)
        return false;
    const qsizetype start = status.indexOf(':', line) + 1;
    qsizetype end = status.indexOf('\n', start);
    if (end < 0)
        end = status.size();
    const QByteArray pids = status.sliced(start, end - start).simplified();
    qint32 pid = 0;
    return parseNumber(std::string_view(pids.constData(), size_t(pids.size())), pid) && pid == qint32(::getpid());
}

QByteArray readFileAt(int dirfd, const char *path, qsizetype maxBytes)
{
    const int fd = ::openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    // Command lines and environments mostly fit the first block; a larger file doubles it.
    QByteArray contents(std::min<qsizetype>(16 * 1024, maxBytes), Qt::Uninitialized);
    qsizetype size = 0;
    while (size < maxBytes) {
        if (size == contents.size())
            contents.resize(std::min<qsizetype>(contents.size() * 2, maxBytes));
        const ssize_t got = ::read(fd, contents.data() + size, size_t(contents.size() - size));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            size = 0;
            break;
        }
        if (got == 0)
            break;
        size += got;
    }
    closeKeepingErrno(fd);
    contents.resize(size);
    return contents;
}

QByteArray readLinkAt(int dirfd, const char *path)
{
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlinkat(dirfd, path, buffer.data(), buffer.size());
    if (length <= 0 || size_t(length) >= buffer.size())
        return {};
    return QByteArray(buffer.data(), qsizetype(length));
}

qsizetype readProcessFileAt(int procfd, const char *pid, const char *leaf, char *buffer, qsizetype capacity, uid_t *owner)
{
    std::array<char, 48> path{};
    const size_t pidLength = std::min(std::strlen(pid), size_t(20));
    const size_t leafLength = std::strlen(leaf);
    if (pidLength + 1 + leafLength >= path.size())
        return -1;
    std::memcpy(path.data(), pid, pidLength);
    path[pidLength] = '/';
    std::memcpy(path.data() + pidLength + 1, leaf, leafLength);

    const int fd = ::openat(procfd, path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (owner) {
        struct stat info{};
        if (::fstat(fd, &info) != 0) {
            closeKeepingErrno(fd);
            return -1;
        }
        *owner = info.st_uid;
    }
    ssize_t got = 0;
    do {
        got = ::read(fd, buffer, size_t(capacity - 1));
    } while (got < 0 && errno == EINTR);
    closeKeepingErrno(fd);
    if (got < 0)
        return -1;
    buffer[got] = '\0';
    return got;
}

qsizetype readStatAt(int procfd, const char *pid, char *buffer, qsizetype capacity, uid_t *owner)
{
    return readProcessFileAt(procfd, pid, "stat", buffer, capacity, owner);
}

namespace {

// A process's entry in /proc: a name of digits only, without a leading zero.
std::optional<qint32> pidOfEntry(const char *name)
{
    if (name[0] < '1' || name[0] > '9')
        return std::nullopt;
    qint32 pid = 0;
    const char *end = name + std::strlen(name);
    const auto [parsed, error] = std::from_chars(name, end, pid);
    if (error != std::errc() || parsed != end)
        return std::nullopt;
    return pid;
}

// What getdents64 writes, entry after entry.
struct DirectoryEntry
{
    quint64 inode;
    qint64 next; // the position of the entry after this one
    unsigned short length;
    unsigned char type;
    char name[1];
};

} // namespace

// Calls entry(pid, next) for each process from `position` on, until it returns false or the
// directory ends. False when reading fails.
template<typename Entry>
bool ProcListing::read(qint64 position, size_t bufferSize, Entry &&entry)
{
    if (::lseek(m_procfd, position, SEEK_SET) < 0)
        return false;
    alignas(DirectoryEntry) std::array<char, 32 * 1024> buffer;
    bufferSize = std::min(bufferSize, buffer.size());
    for (;;) {
        ++m_reads;
        const ssize_t got = ::getdents64(m_procfd, buffer.data(), bufferSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t at = 0; at < got;) {
            const auto *record = reinterpret_cast<const DirectoryEntry *>(buffer.data() + at);
            at += record->length;
            if (const std::optional<qint32> pid = pidOfEntry(record->name); pid && !entry(*pid, record->next))
                return true;
        }
    }
}

bool ProcListing::listAll(std::vector<qint32> &pids)
{
    pids.clear();
    // Each entry tells where the next one lies: for two processes listed one after the other, the
    // second one's position less its pid. It must be the same all through.
    std::optional<qint64> offset;
    bool consistent = true;
    qint64 nextOfLast = -1;
    const bool read = this->read(0, 32 * 1024, [&](qint32 pid, qint64 next) {
        if (nextOfLast >= 0) {
            const qint64 seen = nextOfLast - pid;
            if (offset && *offset != seen)
                consistent = false;
            offset = seen;
        }
        nextOfLast = next;
        pids.push_back(pid);
        return true;
    });
    if (!read)
        return false;
    // Listed once from a pid, so it is used only where it works; a kernel that places entries
    // otherwise is listed whole.
    if (!m_offset && consistent && offset && *offset > 0 && pids.size() >= 2) {
        const qint32 probe = pids[pids.size() / 2];
        qint32 first = 0;
        if (this->read(*offset + probe, 256, [&](qint32 pid, qint64) {
                first = pid;
                return false;
            })
            && first >= probe && first <= pids.back())
            m_offset = offset;
    }
    return true;
}

bool ProcListing::listRange(qint32 from, qint32 to, std::vector<qint32> &pids)
{
    pids.clear();
    if (!m_offset)
        return false;
    bool below = false;
    // A small buffer: a range mostly holds a few new processes, and the first pid past it ends the
    // listing.
    const bool read = this->read(*m_offset + from, 256, [&](qint32 pid, qint64) {
        if (pid < from) {
            below = true;
            return false;
        }
        if (pid > to)
            return false;
        pids.push_back(pid);
        return true;
    });
    if (below) {
        m_offset.reset();
        pids.clear();
        return false;
    }
    return read;
}

std::optional<quint64> startTimeOf(qint32 pid, uid_t *owner)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<Identity> identity = identityOf(pid);
    if (!identity)
        return std::nullopt;
    if (owner)
        *owner = identity->owner;
    return identity->startTime;
}

bool isSelfOrAncestor(qint32 pid)
{
    qint32 current = qint32(::getpid());
    if (pid == current)
        return true;
    current = qint32(::getppid());
    // The chain ends at pid 1 (or at 0 outside our pid namespace); the bound guards against a
    // cycle read while processes are being reparented.
    for (int depth = 0; depth < 256 && current > 0; ++depth) {
        if (pid == current)
            return true;
        if (current == 1)
            break;
        const std::optional<Identity> identity = identityOf(current);
        if (!identity)
            break;
        current = identity->ppid;
    }
    return false;
}

SignalOutcome signalIfSameProcess(qint32 pid, quint64 startTime, int signal)
{
    if (pid <= 1 || startTime == 0 || isSelfOrAncestor(pid))
        return SignalOutcome::refused;

    // The pidfd is taken before the check: if the start time still matches afterwards, the pid
    // had not been reused when the pidfd was opened, so the pidfd names the listed process.
    const int pidfd = openPidfd(pid_t(pid));
    if (pidfd < 0 && errno == ESRCH)
        return SignalOutcome::gone;

    uid_t owner = 0;
    const std::optional<quint64> current = startTimeOf(pid, &owner);
    if (!current) {
        if (pidfd >= 0)
            closeKeepingErrno(pidfd);
        return SignalOutcome::gone;
    }
    if (*current != startTime || owner != ::geteuid()) {
        if (pidfd >= 0)
            closeKeepingErrno(pidfd);
        return SignalOutcome::refused;
    }

    int result = 0;
    if (pidfd >= 0) {
        result = sendThroughPidfd(pidfd, signal);
        closeKeepingErrno(pidfd);
    } else {
        // No pidfds on this kernel: the start time was checked right before.
        result = ::kill(pid_t(pid), signal);
    }
    if (result == 0)
        return SignalOutcome::sent;
    return errno == ESRCH ? SignalOutcome::gone : SignalOutcome::failed;
}

} // namespace studymoat::linuxproc
