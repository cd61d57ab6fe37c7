#pragma once

#include <QDateTime>
#include <QElapsedTimer>

namespace studymoat {

// Time as the engine sees it. The wall-clock instant stamps events, names day keys and dates stored
// records; the monotonic reading measures durations, which a change of the system clock must
// neither shorten nor stretch.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Milliseconds on a clock that only moves forward; its origin has no meaning.
    virtual qint64 monotonicMilliseconds() const = 0;
    // Milliseconds since the machine started, counting the time it was suspended too: two readings
    // of one boot tell how much real time passed between them, whatever the wall clock says.
    virtual qint64 bootMilliseconds() const = 0;
    // Names the boot the readings above belong to; empty where the system does not say.
    virtual QString bootId() const = 0;
};

class SystemClock final : public Clock
{
public:
    SystemClock() { m_started.start(); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMilliseconds() const override { return m_started.elapsed(); }
    qint64 bootMilliseconds() const override;
    QString bootId() const override;

private:
    QElapsedTimer m_started;
};

} // namespace studymoat
