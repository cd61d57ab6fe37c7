#include "flush_scheduler.h"

namespace studymoat {

FlushScheduler::FlushScheduler(qint64 intervalMilliseconds)
    : m_interval(intervalMilliseconds)
{
}

FlushScheduler::Target FlushScheduler::addTarget(std::function<void()> flush)
{
    m_targets.push_back(Entry{std::move(flush), false});
    return Target(m_targets.size() - 1);
}

void FlushScheduler::defer(Target target, qint64 now)
{
    if (target < 0 || size_t(target) >= m_targets.size())
        return;
    m_targets[size_t(target)].pending = true;
    if (!m_oldestPending)
        m_oldestPending = now;
}

bool FlushScheduler::flushIfDue(qint64 now)
{
    if (!m_oldestPending || now - *m_oldestPending < m_interval)
        return false;
    flush();
    return true;
}

void FlushScheduler::flush()
{
    // Cleared first: a target's work may defer again, which then waits for the next flush.
    m_oldestPending.reset();
    for (Entry &entry : m_targets) {
        if (!entry.pending)
            continue;
        entry.pending = false;
        entry.flush();
    }
}

} // namespace studymoat
