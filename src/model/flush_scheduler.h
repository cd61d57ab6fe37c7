#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace studymoat {

// When written data reaches the disk. Writes made often (every counted second) are deferred: the
// file is replaced atomically but not synced, so a crash or a power cut can lose what was written
// since the last flush. A flush comes at most `interval` after the first deferred write, and at
// once where the caller asks for one (a mode change, signing out, quitting).
//
// Each kind of deferred data registers one target: the work that makes it durable. Time is the
// caller's monotonic reading, so tests move it by hand.
class FlushScheduler
{
public:
    static constexpr qint64 defaultIntervalMilliseconds = 30'000;

    using Target = int;

    explicit FlushScheduler(qint64 intervalMilliseconds = defaultIntervalMilliseconds);

    Target addTarget(std::function<void()> flush);
    // Data of this target was written without syncing at `now`.
    void defer(Target target, qint64 now);
    // Flushes every deferred target when the oldest deferred write is `interval` old.
    bool flushIfDue(qint64 now);
    // Flushes every deferred target now.
    void flush();

    qint64 intervalMilliseconds() const { return m_interval; }

private:
    struct Entry
    {
        std::function<void()> flush;
        bool pending = false;
    };
    qint64 m_interval;
    std::vector<Entry> m_targets;
    std::optional<qint64> m_oldestPending;
};

} // namespace studymoat
