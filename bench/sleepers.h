#pragma once

// A bounded crowd of idle processes for the benchmarks that cost a scan of /proc: each is a child of
// the bench that sleeps, dies with it (PR_SET_PDEATHSIG) and is ended when the crowd goes away.
#include <csignal>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace studymoat::bench {

inline pid_t spawnSleeper()
{
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0); // never outlive the bench
        execlp("sleep", "sleep", "3600", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

inline void endChild(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class Sleepers
{
public:
    explicit Sleepers(int count)
    {
        m_children.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            m_children.push_back(spawnSleeper());
    }
    ~Sleepers()
    {
        for (const pid_t pid : m_children)
            endChild(pid);
    }
    Sleepers(const Sleepers &) = delete;
    Sleepers &operator=(const Sleepers &) = delete;

    std::vector<pid_t> &children() { return m_children; }

private:
    std::vector<pid_t> m_children;
};

} // namespace studymoat::bench
