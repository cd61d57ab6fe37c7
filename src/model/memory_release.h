#pragma once

// Giving memory back to the system. The C library keeps freed heap pages for later allocations,
// and raises the size from which it maps a block of its own each time such a block is freed, so
// that after a burst of large buffers (a browser's long tab lists) their pages stay with the
// program; the guard runs all day and must not keep them. (A fixed threshold instead costs the
// window some 10 MiB of private pages and a slower first frame: many blocks of a few hundred KiB
// are then mapped one by one.)

#include <QObject>
#include <QTimer>

namespace studymoat {

// Returns the free pages of every heap to the system.
void releaseFreeMemory();

// Releases free memory once a burst of large work is over: each note() restarts the wait.
class ReleaseAfterBurst final : public QObject
{
public:
    explicit ReleaseAfterBurst(int quietMilliseconds, QObject *parent = nullptr);
    void note();
    // How often the memory was released.
    int releases() const { return m_releases; }

private:
    QTimer m_timer;
    int m_releases = 0;
};

} // namespace studymoat
