#include "memory_release.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace studymoat {

namespace {
// Glibc's first threshold; left to itself, it grows up to 32 MiB.
constexpr int largeBlockBytes = 128 * 1024;
} // namespace

void releaseFreeMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

void keepLargeBlocksOffTheHeap()
{
#ifdef __GLIBC__
    // A fixed threshold also fixes the trim threshold, which otherwise grows with it.
    ::mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
#endif
}

ReleaseAfterBurst::ReleaseAfterBurst(int quietMilliseconds, QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(quietMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        ++m_releases;
        releaseFreeMemory();
    });
}

void ReleaseAfterBurst::note()
{
    m_timer.start();
}

} // namespace studymoat
